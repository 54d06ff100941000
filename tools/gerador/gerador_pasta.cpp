/*
 * Builds a test company folder and a system folder of DBF tables for the MDF-e flow, with every
 * random draw seeded from the options' semente. Executa checks the counts, derives the company's
 * city and cUF from its UF, deletes earlier tables and writes the new ones in a fixed order:
 * postal codes, company data, clients, unloading state, carriers, drivers, invoices, CT-e, then
 * pending manifests. Later steps read members left by earlier ones: Clientes fills
 * cidadeDoCliente_, Destino picks ufDestino_ and clientesDoDestino_, Notas records clienteDaNota_,
 * and Manifestos reuses them so each manifest's documents match the invoice and CT-e rows. The
 * mod-11 helpers at the end complete CNPJ, CPF and access keys.
 */
#include "tools/gerador/gerador_pasta.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "store/dbf.h"
#include "store/tabelas_mdfe.h"
#include "tools/autorizador/fronteiras.h"

namespace vk::gerador {
namespace {

using store::TCampoDef;
using store::TEscritorDbf;
using store::TEstrutura;

// cep plus an offset 0..kCepsPorCidade-1 gives the five-digit prefixes written to SICEP and drawn
// for clients.
struct TCidade {
  const char* nome;
  const char* uf;
  int ibge;
  int cep;  // first five digits of its first postal code
};

// Real IBGE codes; the postal-code prefixes are those of each city's central area.
const TCidade kCidades[] = {
    {"São Paulo", "SP", 3550308, 1001},     {"Campinas", "SP", 3509502, 13010},
    {"Santos", "SP", 3548500, 11010},       {"Ribeirão Preto", "SP", 3543402, 14010},
    {"Rio de Janeiro", "RJ", 3304557, 20010}, {"Belo Horizonte", "MG", 3106200, 30110},
    {"Uberlândia", "MG", 3170206, 38400},   {"Curitiba", "PR", 4106902, 80010},
    {"Florianópolis", "SC", 4205407, 88010}, {"Porto Alegre", "RS", 4314902, 90010},
    {"Salvador", "BA", 2927408, 40010},     {"Recife", "PE", 2611606, 50010},
    {"Goiânia", "GO", 5208707, 74003},      {"Brasília", "DF", 5300108, 70040},
    {"Vitória", "ES", 3205309, 29010},      {"Cuiabá", "MT", 5103403, 78005},
    {"Campo Grande", "MS", 5002704, 79002}, {"Fortaleza", "CE", 2304400, 60010},
    {"Belém", "PA", 1501402, 66010},        {"Manaus", "AM", 1302603, 69005},
};
// Each city owns 20 consecutive prefixes, e.g. Campinas 13010..13029; Sistema writes all of them
// and Cep draws only inside them, so every client prefix has a SICEP row.
constexpr int kCepsPorCidade = 20;

const char* const kNomes[] = {"José", "João", "Antônio", "Conceição", "Sebastião", "Márcia", "Lúcia",
                              "Luís", "Inês", "Joaquim", "Fábio", "Débora", "Cláudio", "Vânia", "Ângela"};
const char* const kSobrenomes[] = {"Araújo", "Gonçalves", "Simões", "Conceição", "Magalhães", "Brandão",
                                   "Falcão", "Assunção", "Guimarães", "Pereira", "Galvão", "Peçanha"};
const char* const kRamos[] = {"Comércio de Alimentos", "Indústria Têxtil", "Distribuidora de Açúcar",
                              "Materiais de Construção", "Móveis e Decoração", "Autopeças", "Calçados"};
const char* const kLetras = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Zero-pads v to at least largura digits, e.g. Z(1001, 5) is "01001"; wider values are not cut.
std::string Z(long long v, int largura) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*lld", largura, v);
  return b;
}

// Mod-11 check digit with one weight per digit of base (pesos must be at least as long): a
// remainder of 0 or 1 gives 0, otherwise 11 minus it, e.g. soma 60 leaves 5 and gives "6".
std::string Dv11(const std::string& base, const std::vector<int>& pesos) {
  int soma = 0;
  for (size_t i = 0; i < base.size(); ++i) soma += (base[i] - '0') * pesos[i];
  const int r = soma % 11;
  return std::to_string(r < 2 ? 0 : 11 - r);
}

class TGerador {
 public:
  // rng_ and rngDestino_ start from different seeds, so destination-client draws never shift a
  // value drawn from rng_.
  explicit TGerador(const TOpcoesGerador& o) : o_(o), rng_(o.semente), rngDestino_(o.semente + 2) {}
  void Executa();

 private:
  // Draw in 0..n-1 by remainder; n must be positive.
  int Aleatorio(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::string Nome() {
    return std::string(kNomes[Aleatorio(15)]) + " " + kSobrenomes[Aleatorio(12)] + " " + kSobrenomes[Aleatorio(12)];
  }
  // Eight digits in 10000000..99999998, branch 0001 and two check digits: 14 digits in all.
  std::string Cnpj() { return CompletaCnpj(Z(10000000 + Aleatorio(89999999), 8) + "0001"); }
  // E.g. Campinas with k 3 and a draw of 42 gives "13013-042", the 9 characters CEP_CLI holds.
  std::string Cep(int cidade, int k) { return Z(kCidades[cidade].cep + k, 5) + "-" + Z(Aleatorio(999), 3); }
  // Three letters, a dash and four digits: 8 characters, the width of PLACA_TRA.
  std::string Placa() {
    std::string p;
    for (int i = 0; i < 3; ++i) p += kLetras[Aleatorio(26)];
    return p + "-" + Z(Aleatorio(10000), 4);
  }
  // Issued this month: the authorizer refuses a manifest of documents whose keys are too old.
  std::string ChaveDocumento(int modelo, int serie, int numero) {
    // 2 + 4 + 14 + 2 + 3 + 9 + 1 + 8 = 43 digits; CompletaChave appends the 44th, the width of the
    // CHAVE columns, given the 14-digit CNPJ Executa checks.
    const std::string base = Z(cUF_, 2) + FormatDateTime("yymm", Date()) + o_.cnpj + Z(modelo, 2) + Z(serie, 3) + Z(numero, 9) + "1" +
                             Z(10000000 + Aleatorio(89999999), 8);
    return CompletaChave(base);
  }
  void Indexa(const std::string& pasta, const std::string& tabela,
              const std::vector<std::pair<std::string, std::string>>& tags);
  void Sistema();
  void DadosSis();
  void Clientes();
  void Destino();
  // Destino must run first: it leaves clientesDoDestino_ non-empty, and the remainder needs a
  // non-zero size.
  int ClienteDoDestino() { return clientesDoDestino_[rngDestino_() % clientesDoDestino_.size()]; }
  // The manifest's route is read from the recipients of every invoice and CT-e that has the number
  // and series of one of its documents, whatever the document's type: rows with those numbers
  // deliver to the unloading state as well.
  int Vinculados() const { return std::max(o_.manifestos * o_.notasPorManifesto, o_.manifestos); }
  void Transportadoras();
  void Motoristas();
  void Notas();
  void Conhecimentos();
  void Manifestos();

  const TOpcoesGerador& o_;
  std::mt19937 rng_;
  int cidade_ = 0;
  // Replaced in Executa by the first two digits of the company city's IBGE code.
  int cUF_ = 35;
  std::vector<int> cidadeDoCliente_;
  // The pending manifests' unloading state (the company's own or a neighbour) and the clients
  // there: every document of a manifest goes to one of them, so that it unloads inside UF_FIM and
  // needs no route.
  std::string ufDestino_;
  std::vector<int> clientesDoDestino_;
  std::vector<int> clienteDaNota_;  // the client of each linked invoice
  std::mt19937 rngDestino_;
};

void TGerador::Indexa(const std::string& pasta, const std::string& tabela,
                      const std::vector<std::pair<std::string, std::string>>& tags) {
  // Without the indices option the tables stay unindexed; each table is opened exclusively while
  // its tags are created.
  if (!o_.indices) return;
  store::TTabela t(pasta, tabela, store::CodePageDaTabela(tabela));
  t.Open(store::TModoAbertura::Exclusivo);
  for (const auto& [tag, chave] : tags) t.CriaIndice(tabela, tag, chave);
}

void TGerador::Sistema() {
  TEscritorDbf w(o_.pastaSistema + "/SICEP.DBF",
                 {{"COCEP", 'C', 5}, {"COMUNICIPI", 'C', 7}, {"CIDADE", 'C', 40}, {"UF", 'C', 2}},
                 TCodePage::cp1252);
  // 20 cities times 20 prefixes: 400 rows, one per prefix.
  for (const auto& c : kCidades) {
    for (int k = 0; k < kCepsPorCidade; ++k) {
      w.Set(0, Z(c.cep + k, 5));
      w.Set(1, std::to_string(c.ibge));
      w.Set(2, c.nome);
      w.Set(3, c.uf);
      w.Grava();
    }
  }
  w.Fecha();
  Indexa(o_.pastaSistema, "SICEP", {{"COCEP", "COCEP"}});
}

void TGerador::DadosSis() {
  TEscritorDbf w(o_.pastaFirma + "/DADOSSIS.DBF",
                 {{"CGC", 'C', 18}, {"CFG_MDFE", 'C', 1}, {"CFG_CTE", 'C', 1}, {"INSEST", 'C', 18},
                  {"EMPRESA", 'C', 60}, {"CEP", 'C', 9}, {"END", 'C', 60}, {"NUMERO", 'C', 10},
                  {"COMPL", 'C', 30}, {"BAIRRO", 'C', 40}, {"CIDADE", 'C', 40}, {"UF", 'C', 2},
                  {"TELEFONE", 'C', 15}, {"EMAIL", 'C', 60}, {"RNTRC", 'C', 8}, {"MDFE_SER", 'C', 3}},
                 TCodePage::cp1252);
  const auto& c = kCidades[cidade_];
  // Values are set by position, so this list must follow the 16 fields declared above in order.
  const std::vector<std::string> v = {o_.cnpj, o_.ambiente, o_.emiteCTe ? "S" : "N", "110042490114",
                                      "Transportes Irmãos Araújo Ltda", Z(c.cep, 5) + "-100",
                                      "Avenida São João", "1500", "Galpão 3", "Centro Histórico", c.nome, c.uf,
                                      "1133334444", "fiscal@irmaosaraujo.com.br", "12345678", "001"};
  for (size_t i = 0; i < v.size(); ++i) w.Set(static_cast<int>(i), v[i]);
  w.Grava();
  w.Fecha();
}

void TGerador::Clientes() {
  TEscritorDbf w(o_.pastaFirma + "/CLIENTES.DBF",
                 {{"CODIGO_CLI", 'C', 5}, {"NOME_CLI", 'C', 60}, {"ESTADO_CLI", 'C', 2}, {"CIDADE_CLI", 'C', 40},
                  {"CEP_CLI", 'C', 9}, {"CGC_CLI", 'C', 18}, {"END_CLI", 'C', 60}},
                 TCodePage::cp1252);
  const int n = static_cast<int>(std::size(kCidades));
  cidadeDoCliente_.resize(static_cast<size_t>(o_.clientes));
  for (int i = 0; i < o_.clientes; ++i) {
    // Client 1 always lives in the company's city, which Destino's loop and the linked CT-e
    // senders rely on.
    const int cid = i == 0 ? cidade_ : Aleatorio(n);
    cidadeDoCliente_[static_cast<size_t>(i)] = cid;
    w.Set(0, Z(i + 1, 5));
    w.Set(1, std::string(kRamos[Aleatorio(7)]) + " " + kSobrenomes[Aleatorio(12)] + " Ltda");
    w.Set(2, kCidades[cid].uf);
    w.Set(3, kCidades[cid].nome);
    w.Set(4, Cep(cid, Aleatorio(kCepsPorCidade)));
    w.Set(5, Cnpj());
    w.Set(6, "Rua " + Nome() + ", " + std::to_string(1 + Aleatorio(2000)));
    w.Grava();
  }
  w.Fecha();
  Indexa(o_.pastaFirma, "CLIENTES", {{"CODIGO_CLI", "CODIGO_CLI"}});
}

void TGerador::Destino() {
  const std::string ufIni = kCidades[cidade_].uf;
  std::vector<std::string> ufs;
  // Candidate unloading states: the company's own and each bordering state that has a city in
  // kCidades, each listed once.
  for (const auto& c : kCidades)
    if ((c.uf == ufIni || autorizador::FazemFronteira(ufIni, c.uf)) && std::find(ufs.begin(), ufs.end(), c.uf) == ufs.end())
      ufs.push_back(c.uf);
  // Client 1 lives in the company's city: its own state always has someone to deliver to.
  for (size_t escolha = rngDestino_() % ufs.size(); clientesDoDestino_.empty(); escolha = (escolha + 1) % ufs.size()) {
    // States are tried in a cycle from a random start until one has at least one client; the
    // company's own state stops the loop at the latest.
    ufDestino_ = ufs[escolha];
    for (size_t i = 0; i < cidadeDoCliente_.size(); ++i)
      if (kCidades[cidadeDoCliente_[i]].uf == ufDestino_) clientesDoDestino_.push_back(static_cast<int>(i) + 1);
  }
}

void TGerador::Transportadoras() {
  TEscritorDbf w(o_.pastaFirma + "/SIESTTRA.DBF",
                 {{"CODIGO_TRA", 'C', 5}, {"PLACA_TRA", 'C', 8}, {"TP_UN_TRA", 'C', 1}, {"CGC_TRA", 'C', 18},
                  {"INSC_TRA", 'C', 18}, {"RNTRC", 'C', 8}, {"NOME_TRA", 'C', 60}, {"ESTADO_TRA", 'C', 2}},
                 TCodePage::cp1252);
  for (int i = 0; i < o_.transportadoras; ++i) {
    w.Set(0, Z(i + 1, 5));
    w.Set(1, Placa());
    // Every fifth carrier (i = 4, 9, ...) leaves TP_UN_TRA blank; the others get "1" or "2".
    w.Set(2, i % 5 == 4 ? "" : std::to_string(1 + Aleatorio(2)));
    w.Set(3, Cnpj());
    // A 12-digit number from 100000000000 upwards.
    w.Set(4, Z(100000000000LL + Aleatorio(999999999), 12));
    w.Set(5, Z(Aleatorio(99999999), 8));
    w.Set(6, "Transportadora " + std::string(kSobrenomes[Aleatorio(12)]) + " & Filhos");
    w.Set(7, kCidades[Aleatorio(static_cast<int>(std::size(kCidades)))].uf);
    w.Grava();
  }
  w.Fecha();
  Indexa(o_.pastaFirma, "SIESTTRA", {{"CODIGO_TRA", "CODIGO_TRA"}});
}

void TGerador::Motoristas() {
  TEscritorDbf w(o_.pastaFirma + "/SIMOTOR.DBF", {{"CODIGO_MOT", 'C', 5}, {"NOME_MOT", 'C', 60}, {"CPF", 'C', 14}},
                 TCodePage::cp1252);
  for (int i = 0; i < o_.motoristas; ++i) {
    // Nine digits from 100000000 upwards; CompletaCpf adds two check digits for 11.
    std::string nove = Z(100000000 + Aleatorio(899999999), 9);
    // Nine equal digits make a CPF that no check accepts.
    if (nove.find_first_not_of(nove[0]) == std::string::npos) nove[8] = nove[8] == '9' ? '0' : nove[8] + 1;
    const std::string cpf = CompletaCpf(nove);
    w.Set(0, Z(i + 1, 5));
    w.Set(1, Nome());
    // Formats the 11 digits as ddd.ddd.ddd-dd, the 14 characters CPF holds.
    w.Set(2, cpf.substr(0, 3) + "." + cpf.substr(3, 3) + "." + cpf.substr(6, 3) + "-" + cpf.substr(9));
    w.Grava();
  }
  w.Fecha();
  Indexa(o_.pastaFirma, "SIMOTOR", {{"CODIGO_MOT", "CODIGO_MOT"}});
}

// Invoices i < manifestos * notasPorManifesto are the manifests' documents: outgoing, not
// cancelled, registered; the others vary as an ERP's do.
void TGerador::Notas() {
  TEscritorDbf nf(o_.pastaFirma + "/SINF.DBF",
                  {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"CODCLI_NF", 'C', 5}, {"CODFISCAL", 'C', 4},
                   {"NF_CAN", 'C', 1}, {"NF_CONTIG", 'C', 1}, {"CODTRANS", 'C', 5}, {"VRTOTAL_NF", 'N', 14, 2},
                   {"PBRUTO", 'N', 12, 3}, {"NO_MDFE", 'C', 9}, {"CHAVECONT", 'C', 36}, {"DATA_NF", 'D', 8}},
                  TCodePage::cp1252);
  TEscritorDbf reg(o_.pastaFirma + "/SINFEREG.DBF",
                   {{"CODIGO_NF", 'C', 9}, {"SERIE_NF", 'C', 3}, {"CHAVE", 'C', 44}, {"PROTOCOLO", 'C', 15}},
                   TCodePage::cp1252);
  // Invoices below this index belong to a manifest: never cancelled, always registered, always
  // outgoing.
  const int doManifesto = o_.manifestos * o_.notasPorManifesto;
  const TDateTime hoje = Date();
  for (int i = 0; i < o_.notas; ++i) {
    // Numbers restart every 999999 invoices in the next series: i = 999999 gives number 1 of
    // series 002.
    const int numero = i % 999999 + 1;
    const int serie = 1 + i / 999999;
    const bool propria = i < doManifesto;
    const int sorte = Aleatorio(100);
    const std::string codigo = Z(numero, 6);
    nf.Set(0, codigo);
    nf.Set(1, Z(serie, 3));
    // Drawn on every pass even when a linked invoice ignores it, so later rng_ values don't depend
    // on Vinculados.
    const int cliente = 1 + Aleatorio(std::max(1, o_.clientes));
    // One entry per linked invoice, indexed by i, which Manifestos reads back as the document's
    // recipient.
    if (i < Vinculados()) clienteDaNota_.push_back(ClienteDoDestino());
    nf.Set(2, Z(i < Vinculados() ? clienteDaNota_.back() : cliente, 5));
    // An unlinked invoice with sorte below 10 gets 1102; otherwise the parity of sorte picks 6102
    // or 5102.
    nf.Set(3, propria || sorte >= 10 ? (sorte % 2 ? "6102" : "5102") : "1102");
    // Only unlinked invoices with sorte 10..12 are cancelled, about 3 in 100.
    nf.Set(4, !propria && sorte >= 10 && sorte < 13 ? "S" : "N");
    // sorte 95..99 marks contingency and fills CHAVECONT with four 8-digit groups plus "0000", its
    // 36 characters.
    const bool contingencia = sorte >= 95;
    nf.Set(5, contingencia ? "S" : "N");
    nf.Set(6, Z(1 + Aleatorio(std::max(1, o_.transportadoras)), 5));
    nf.SetNumero(7, (100000 + Aleatorio(50000000)) / 100.0);
    nf.SetNumero(8, (1000 + Aleatorio(9000000)) / 1000.0);
    if (contingencia) nf.Set(10, Z(rng_() % 100000000, 8) + Z(rng_() % 100000000, 8) + Z(rng_() % 100000000, 8) +
                                     Z(rng_() % 100000000, 8) + "0000");
    nf.SetData(11, hoje);
    nf.Grava();
    // An unlinked invoice whose sorte ends in 7 gets no registration row, so about one in ten has
    // no key or protocol.
    if (propria || sorte % 10 != 7) {
      reg.Set(0, "000" + codigo);
      reg.Set(1, Z(serie, 3));
      reg.Set(2, ChaveDocumento(55, serie, numero));
      // "1", the two-digit cUF and 12 digits make the 15 characters of PROTOCOLO.
      reg.Set(3, "1" + Z(cUF_, 2) + Z(rng_() % 1000000000000ULL, 12));
      reg.Grava();
    }
  }
  nf.Fecha();
  reg.Fecha();
  Indexa(o_.pastaFirma, "SINF", {{"CODIGO_NF", "CODIGO_NF+SERIE_NF"}, {"CODCLI_NF", "CODCLI_NF"}});
  Indexa(o_.pastaFirma, "SINFEREG", {{"CODIGO_NF", "CODIGO_NF+SERIE_NF"}});
}

void TGerador::Conhecimentos() {
  TEscritorDbf ct(o_.pastaFirma + "/SICRTC.DBF",
                  {{"CODIGO_CRT", 'C', 6}, {"SERIE_CRT", 'C', 3}, {"REMETENTE", 'C', 5}, {"DESTINATA", 'C', 5},
                   {"CTE_CONTIG", 'C', 1}, {"PLACA_TRA", 'C', 8}, {"COD_TRANS", 'C', 5}, {"CRTC_CAN", 'C', 1},
                   {"VR_PRESTA", 'N', 12, 2}, {"PESO", 'N', 12, 3}, {"VALOR", 'N', 14, 2}, {"NO_MDFE", 'C', 9},
                   {"CHAVECONT", 'C', 36}, {"DATA_CRT", 'D', 8}},
                  TCodePage::cp1252);
  const TDateTime hoje = Date();
  TEscritorDbf reg(o_.pastaFirma + "/SICTEREG.DBF", {{"CODIGO_CTE", 'C', 9}, {"SERIE_CTE", 'C', 3}, {"CHAVE", 'C', 44}},
                   TCodePage::cp1252);
  for (int i = 0; i < o_.conhecimentos; ++i) {
    const std::string codigo = Z(i % 999999 + 1, 6);
    const int serie = 1 + i / 999999;
    ct.Set(0, codigo);
    ct.Set(1, Z(serie, 3));
    // A linked CT-e is sent from the company's city (client 1) to the unloading state.
    const int remetente = 1 + Aleatorio(std::max(1, o_.clientes));
    const int destinatario = 1 + Aleatorio(std::max(1, o_.clientes));
    // Both parties are drawn even for a linked CT-e, keeping the rng_ sequence the same for every
    // row.
    ct.Set(2, Z(i < Vinculados() ? 1 : remetente, 5));
    ct.Set(3, Z(i < Vinculados() ? ClienteDoDestino() : destinatario, 5));
    ct.Set(4, "N");
    ct.Set(5, Placa());
    ct.Set(6, Z(1 + Aleatorio(std::max(1, o_.transportadoras)), 5));
    // The first manifestos CT-e, one per manifest, are never cancelled; of the rest, those with i
    // divisible by 20 are.
    ct.Set(7, i < o_.manifestos || i % 20 ? "N" : "S");
    ct.SetNumero(8, (10000 + Aleatorio(500000)) / 100.0);
    ct.SetNumero(9, (1000 + Aleatorio(9000000)) / 1000.0);
    ct.SetNumero(10, (100000 + Aleatorio(50000000)) / 100.0);
    ct.SetData(13, hoje);
    ct.Grava();
    reg.Set(0, "000" + codigo);
    reg.Set(1, Z(serie, 3));
    // The same number as CODIGO_CRT, so the key belongs to that row.
    reg.Set(2, ChaveDocumento(57, serie, i % 999999 + 1));
    reg.Grava();
  }
  ct.Fecha();
  reg.Fecha();
  Indexa(o_.pastaFirma, "SICRTC", {{"CODIGO_CRT", "CODIGO_CRT+SERIE_CRT"}});
  Indexa(o_.pastaFirma, "SICTEREG", {{"CODIGO_CTE", "CODIGO_CTE+SERIE_CTE"}});
}

// Pending manifests written straight into the new manifest tables, then their index.
void TGerador::Manifestos() {
  const auto& layouts = store::LayoutsMDFe();
  // Field layouts come from the program's own table definitions; a name not among them throws
  // logic_error.
  auto layout = [&](const char* nome) -> const TEstrutura& {
    for (const auto& l : layouts)
      if (l.arquivo == nome) return l.campos;
    throw std::logic_error(nome);
  };
  if (o_.manifestos > 0) {
    TEscritorDbf m(o_.pastaFirma + "/SIMDFE.DBF", layout("SIMDFE.DBF"), TCodePage::cp850);
    TEscritorDbf d(o_.pastaFirma + "/MDFEDOC.DBF", layout("MDFEDOC.DBF"), TCodePage::cp850);
    TEscritorDbf l(o_.pastaFirma + "/SIMDFELAC.DBF", layout("SIMDFELAC.DBF"), TCodePage::cp850);
    // What layout 3.00 needs and the ERP lacks: the product of every manifest (NCM and the load and
    // unload places too, which a full load needs), and for a carrier's manifest of one CT-e (a full
    // load) its contracting party and the payment of the freight.
    TEscritorDbf p3(o_.pastaFirma + "/MDFE300.DBF", layout("MDFE300.DBF"), TCodePage::cp850);
    TEscritorDbf ct(o_.pastaFirma + "/MDFECONT.DBF", layout("MDFECONT.DBF"), TCodePage::cp850);
    TEscritorDbf pg(o_.pastaFirma + "/MDFEPAG.DBF", layout("MDFEPAG.DBF"), TCodePage::cp850);
    TEscritorDbf pc(o_.pastaFirma + "/MDFEPAGC.DBF", layout("MDFEPAGC.DBF"), TCodePage::cp850);
    auto c = [](TEscritorDbf& w, const char* nome) { return w.IndiceCampo(nome); };
    const TDateTime hoje = Date();
    int lacre = 0;
    // Manifest values and weights use their own generator, seeded semente + 1, apart from rng_ and
    // rngDestino_.
    std::mt19937 docs(o_.semente + 1);
    for (int k = 0; k < o_.manifestos; ++k) {
      const std::string codigo = Z(k + 1, 9);
      double valor = 0, peso = 0;
      const std::string ufFim = ufDestino_;
      int nNFe = 0;
      // A carrier's manifest lists its CT-e only; a shipper's, its invoices only.
      const bool comCTe = o_.emiteCTe && k < o_.conhecimentos;
      // soCTe: the manifest lists only its CT-e and no invoices.
      const bool soCTe = comCTe && o_.conformeEmitente;
      // Manifest k takes invoices k*notasPorManifesto onward, stopping at o_.notas; with 4 per
      // manifest, manifest 2 takes invoices 8..11.
      for (int j = 0; !soCTe && j < o_.notasPorManifesto && k * o_.notasPorManifesto + j < o_.notas; ++j) {
        const int i = k * o_.notasPorManifesto + j;
        docs();  // the recipient is the invoice's; the draw stays so that values and weights keep their sequence
        const int cli = clienteDaNota_[static_cast<size_t>(i)];
        // v runs from 1000.00 to 50999.99 and p from 10.00 to 9009.99.
        const double v = (100000 + docs() % 5000000) / 100.0, p = (1000 + docs() % 900000) / 100.0;
        d.Set(c(d, "CODIGO_MD"), codigo);
        d.SetNumero(c(d, "TP_DOC"), 1);
        // Number and series repeat Notas' numbering of invoice i, so the row points at that
        // invoice.
        d.Set(c(d, "COD_DOC"), Z(i % 999999 + 1, 6));
        d.Set(c(d, "SERIE_DOC"), Z(1 + i / 999999, 3));
        d.Set(c(d, "REM_DOC"), "00001");
        d.Set(c(d, "DEST_DOC"), Z(cli, 5));
        d.SetNumero(c(d, "VR_DOC"), v);
        d.SetNumero(c(d, "PESO_DOC"), p);
        d.Set(c(d, "OBS"), "NF-e");
        d.Grava();
        valor += v;
        peso += p;
        ++nNFe;
      }
      if (comCTe) {
        // A CT-e-only manifest takes its load value and weight from the CT-e's 1500 and 1200.
        if (soCTe) {
          valor += 1500;
          peso += 1200;
        }
        d.Set(c(d, "CODIGO_MD"), codigo);
        d.SetNumero(c(d, "TP_DOC"), 2);
        // Manifest k links CT-e number k+1 of series 001, one of those Conhecimentos never
        // cancels.
        d.Set(c(d, "COD_DOC"), Z(k + 1, 6));
        d.Set(c(d, "SERIE_DOC"), "001");
        d.SetNumero(c(d, "VR_DOC"), 1500);
        d.SetNumero(c(d, "PESO_DOC"), 1200);
        d.Set(c(d, "OBS"), "CT-e");
        d.Grava();
      }
      for (int s = 0; s < o_.lacresPorManifesto; ++s) {
        // Seal codes run on across manifests: with 2 per manifest, manifest 0 gets 1..2 and
        // manifest 1 gets 3..4.
        l.Set(c(l, "CODIGO"), Z(++lacre, 6));
        l.Set(c(l, "CODIGO_MD"), codigo);
        l.Set(c(l, "NLACRE"), "LAC" + Z(lacre, 8));
        l.Grava();
      }
      m.Set(c(m, "CODIGO_MD"), codigo);
      // TP_EMIT is 2 only when conformeEmitente is set and the manifest has no CT-e.
      m.SetNumero(c(m, "TP_EMIT"), comCTe || !o_.conformeEmitente ? 1 : 2);
      m.Set(c(m, "SERIE"), "001");
      m.Set(c(m, "STATUS"), "P");
      m.SetNumero(c(m, "MODAL"), 1);
      m.SetData(c(m, "DT_EMI"), hoje);
      m.Set(c(m, "HS_EMI"), "08:30:00");
      m.SetNumero(c(m, "FORMA_EMI"), 1);
      m.Set(c(m, "VERSAO"), "1.00");
      m.Set(c(m, "UF_INI"), kCidades[cidade_].uf);
      m.Set(c(m, "UF_FIM"), ufFim);
      m.SetNumero(c(m, "qCTe"), comCTe ? 1 : 0);
      m.SetNumero(c(m, "qCT"), 0);
      m.SetNumero(c(m, "qNFe"), nNFe);
      m.SetNumero(c(m, "qNF"), 0);
      m.SetNumero(c(m, "vCarga"), valor);
      m.Set(c(m, "cUnid"), "KG");
      m.SetNumero(c(m, "qCarga"), peso);
      m.Set(c(m, "infAdic"), "Carga conferida na expedição; lacres íntegros.");
      m.Set(c(m, "infCpl"), "Manifesto gerado para testes - entrega em horário comercial.");
      // Drivers rotate: manifest k uses driver (k mod motoristas) + 1.
      m.Set(c(m, "COD_MOTOR"), Z(1 + k % std::max(1, o_.motoristas), 5));
      m.Grava();

      static const std::pair<const char*, const char*> kProdutos[] = {
          {"Móveis de escritório", "94036000"}, {"Açúcar cristal", "17019900"},
          {"Calçados de couro", "64039990"},    {"Tecidos de algodão", "52081100"}};
      const auto& produto = kProdutos[static_cast<size_t>(k) % std::size(kProdutos)];
      // The first city of the unloading state gives CEP_DES; when none is found, the company's
      // city is used, as for CEP_CAR. Both are 8 digits without a dash.
      auto destino = std::find_if(std::begin(kCidades), std::end(kCidades), [&](const TCidade& x) { return ufFim == x.uf; });
      p3.Set(c(p3, "CODIGO_MD"), codigo);
      p3.Set(c(p3, "SERIE"), "001");
      p3.Set(c(p3, "TP_CARGA"), "05");
      p3.Set(c(p3, "XPROD"), produto.first);
      p3.Set(c(p3, "CEAN"), "SEM GTIN");
      p3.Set(c(p3, "NCM"), produto.second);
      p3.Set(c(p3, "CEP_CAR"), Z(kCidades[cidade_].cep, 5) + "100");
      p3.Set(c(p3, "CEP_DES"), Z(destino == std::end(kCidades) ? kCidades[cidade_].cep : destino->cep, 5) + "000");
      p3.Grava();
      // Only a CT-e-only manifest gets a contracting party, one payment and one freight component,
      // each of 1500, the value of its CT-e.
      if (soCTe) {
        const std::string contratante = Cnpj();
        const std::string nome = std::string(kRamos[Aleatorio(7)]) + " " + kSobrenomes[Aleatorio(12)] + " Ltda";
        ct.Set(c(ct, "CODIGO_MD"), codigo);
        ct.Set(c(ct, "SERIE"), "001");
        ct.Set(c(ct, "XNOME"), nome);
        ct.Set(c(ct, "CNPJCPF"), contratante);
        ct.Grava();
        pg.Set(c(pg, "CODIGO_MD"), codigo);
        pg.Set(c(pg, "SERIE"), "001");
        pg.SetNumero(c(pg, "PAG"), 1);
        pg.Set(c(pg, "XNOME"), nome);
        pg.Set(c(pg, "CNPJCPF"), contratante);
        pg.SetNumero(c(pg, "V_CONTRATO"), 1500);
        pg.SetNumero(c(pg, "IND_PAG"), 0);
        pg.Set(c(pg, "PIX"), "fiscal@irmaosaraujo.com.br");
        pg.Grava();
        pc.Set(c(pc, "CODIGO_MD"), codigo);
        pc.Set(c(pc, "SERIE"), "001");
        pc.SetNumero(c(pc, "PAG"), 1);
        pc.Set(c(pc, "TP_COMP"), "04");
        pc.SetNumero(c(pc, "V_COMP"), 1500);
        pc.Set(c(pc, "X_COMP"), "Frete");
        pc.Grava();
      }
    }
    m.Fecha();
    d.Fecha();
    l.Fecha();
    // Every writer is closed before CriaTabela and CriaIndices open the folder's tables.
    for (TEscritorDbf* w : {&p3, &ct, &pg, &pc}) w->Fecha();
  }
  {
    // The company's defaults: the insurance of its cargo and the technical-responsible contact.
    TEscritorDbf e(o_.pastaFirma + "/MDFEEMP.DBF", layout("MDFEEMP.DBF"), TCodePage::cp850);
    auto c = [&](const char* nome) { return e.IndiceCampo(nome); };
    e.Set(c("EMPRESA"), "1");
    e.SetNumero(c("RESP_SEG"), 1);
    e.Set(c("XSEG"), "Seguradora Brasil de Cargas");
    // Twelve digits; CompletaCnpj adds the two check digits.
    e.Set(c("CNPJ_SEG"), CompletaCnpj("334455660001"));
    e.Set(c("N_APOL"), "RCTRC-2026-0042");
    e.Set(c("RT_CNPJ"), o_.cnpj);
    e.Set(c("RT_CONTATO"), "Suporte Fiscal");
    e.Set(c("RT_EMAIL"), "fiscal@irmaosaraujo.com.br");
    e.Set(c("RT_FONE"), "1133334444");
    e.Grava();
    e.Fecha();
  }
  // The rest (or all, without manifests) as the program itself creates them at start-up.
  for (const auto& o : store::CriaTabela(o_.pastaFirma))
    if (o.Erro()) throw store::EDbf(o.Mensagem() + ": " + o.detalhe);
  // SIMDFE is indexed only when it was written above.
  if (o_.manifestos > 0) {
    const auto r = store::CriaIndices(o_.pastaFirma, "SIMDFE", "SICOMDFE", "CODIGO_MD");
    if (r.Erro()) throw store::EDbf(r.Mensagem() + ": " + r.detalhe);
  }
  // The program's own tables written above get their structural index as the program makes it.
  for (const char* t : {"MDFE300", "MDFECONT", "MDFEPAG", "MDFEPAGC", "MDFEEMP"}) {
    // Each table is indexed under its own name, with the key ChaveDaTabelaPropria gives for it.
    const auto r = store::CriaIndices(o_.pastaFirma, t, t, store::ChaveDaTabelaPropria(t));
    if (r.Erro()) throw store::EDbf(r.Mensagem() + ": " + r.detalhe);
  }
}

void TGerador::Executa() {
  // The CNPJ's own check digits must hold before anything is written.
  if (!CnpjValido(o_.cnpj)) throw std::invalid_argument("CNPJ inválido: " + o_.cnpj);
  if (o_.pastaFirma.empty() || o_.pastaSistema.empty()) throw std::invalid_argument("Informe as pastas da empresa e do sistema.");
  // The bounds keep values inside their columns: 9999990 invoices fill ten series of 999999,
  // clients and carriers fit five-digit codes, manifests nine digits.
  if (o_.notas < 0 || o_.notas > 9999990 || o_.conhecimentos < 0 || o_.clientes < 1 || o_.clientes > 99999 ||
      o_.transportadoras < 1 || o_.transportadoras > 99999 || o_.motoristas < 1 || o_.manifestos < 0 ||
      o_.manifestos > 9999999 || o_.notasPorManifesto < 0 || o_.lacresPorManifesto < 0)
    throw std::invalid_argument("Quantidade fora dos limites.");
  auto achada = std::find_if(std::begin(kCidades), std::end(kCidades), [&](const TCidade& c) { return o_.uf == c.uf; });
  if (achada == std::end(kCidades)) throw std::invalid_argument("UF sem município conhecido pelo gerador: " + o_.uf);
  cidade_ = static_cast<int>(achada - std::begin(kCidades));
  // The IBGE code's first two digits, e.g. 3550308 / 100000 = 35.
  cUF_ = achada->ibge / 100000;
  std::filesystem::create_directories(o_.pastaFirma);
  std::filesystem::create_directories(o_.pastaSistema);
  // A folder generated before is replaced whole: an old index beside a new table would be stale.
  static const char* const kFirma[] = {"DADOSSIS", "CLIENTES", "SIESTTRA", "SIMOTOR", "SINF", "SINFEREG",
                                       "SICRTC", "SICTEREG", "SIMDFE", "SIMDFEREG", "SIMDFELAC", "MDFEDOC",
                                       "SIUNTRDOC", "SILACUNT", "SIUNCUNT", "SILACUNC", "SICOMDFE", "MDFE300",
                                       "MDFECONT", "MDFEPAG", "MDFEPAGC", "MDFEPAGP", "MDFESEG", "MDFEAVER",
                                       "MDFEVPED", "MDFEEMP"};
  // Each extension is removed only where AchaArquivo finds the file.
  auto apaga = [](const std::string& pasta, const std::string& nome) {
    for (const char* ext : {".DBF", ".CDX"})
      if (auto a = store::AchaArquivo(pasta, nome + ext)) std::filesystem::remove(*a);
  };
  for (const char* n : kFirma) apaga(o_.pastaFirma, n);
  apaga(o_.pastaSistema, "SICEP");
  // Order matters: Destino needs the clients' cities, Notas and Conhecimentos need Destino's
  // clients, and Manifestos needs clienteDaNota_.
  Sistema();
  DadosSis();
  Clientes();
  Destino();
  Transportadoras();
  Motoristas();
  Notas();
  Conhecimentos();
  Manifestos();
}

}  // namespace

// True only for 14 ASCII digits whose last two equal the recomputed check digits.
bool CnpjValido(const std::string& cnpj) {
  if (cnpj.size() != 14 || !std::all_of(cnpj.begin(), cnpj.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return CompletaCnpj(cnpj.substr(0, 12)) == cnpj;
}

std::string CompletaCnpj(const std::string& doze) {
  std::string r = doze;
  // The first digit covers the 12 base digits, the second those plus the first.
  r += Dv11(r, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  r += Dv11(r, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
  return r;
}

std::string CompletaCpf(const std::string& nove) {
  std::string r = nove;
  // Same scheme for CPF: weights 10..2 over nine digits, then 11..2 over ten.
  r += Dv11(r, {10, 9, 8, 7, 6, 5, 4, 3, 2});
  r += Dv11(r, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2});
  return r;
}

// Access-key digit: weights 2..9 cycle from the rightmost digit; the result is 11 minus the
// remainder, with 10 and 11 becoming 0, e.g. remainder 4 gives 7 and remainder 0 or 1 gives 0.
std::string CompletaChave(const std::string& base) {
  int soma = 0, peso = 2;
  for (size_t i = base.size(); i > 0; --i) {
    soma += (base[i - 1] - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int dv = 11 - soma % 11;
  return base + std::to_string(dv >= 10 ? 0 : dv);
}

// The generator keeps a reference to opcoes, which outlives it only for this call.
void GeraPastaEmpresa(const TOpcoesGerador& opcoes) { TGerador(opcoes).Executa(); }

}  // namespace vk::gerador
