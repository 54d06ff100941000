// What a carrier depends on in each run of the program against the local authorizer: the content of
// the closing event, a duplicate that turns out not to be authorized, the DAMDFE asked for after a
// query, production end to end and the documents stamped with the manifest number.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "ambiente_teste.h"
#include "app/principal.h"
#include "app/programa.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

struct TExecucao {
  int codigo = -1;
  std::string saida, erros;
};

std::ostream& operator<<(std::ostream& o, const TExecucao& e) {
  return o << "código " << e.codigo << "\n-- saída:\n" << e.saida << "\n-- erros:\n" << e.erros;
}

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void Gravar(const fs::path& p, const std::string& texto) { std::ofstream(p, std::ios::binary) << texto; }

std::string Hoje() {
  const std::time_t agora = std::time(nullptr);
  std::tm local{};
  localtime_r(&agora, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// Text of the first element so named ("" when absent).
std::string Elemento(const std::string& xml, const std::string& nome) {
  const std::string abre = "<" + nome + ">";
  const auto i = xml.find(abre);
  if (i == std::string::npos) return "";
  const auto f = xml.find("</" + nome + ">", i);
  return f == std::string::npos ? "" : xml.substr(i + abre.size(), f - i - abre.size());
}

class Comportamento : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    autorizador_ = std::make_unique<TAutorizador>();
    inst_ = std::make_unique<TInstalacao>("comportamento");
    inst_->CriarEmpresa();
    inst_->EscreverIni(autorizador_->Host());
  }

  TExecucao Acao(const std::string& acao, const std::string& numero, bool respostasSim = false) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.respostasSim = respostasSim;
    amb.saida = &saida;
    amb.erros = &erros;
    TExecucao r;
    r.codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), acao, numero, "1"}, amb);
    r.saida = saida.str();
    r.erros = erros.str();
    return r;
  }

  std::string Simdfe(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {numero, "001"}, coluna);
  }
  std::string Reg(const std::string& numero, const std::string& coluna) {
    return inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {numero, "001"}, coluna);
  }
  void Alterar(const std::string& tabela, const std::string& campos, const std::vector<std::string>& chave,
               const std::string& coluna, const std::string& valor, TCodePage cp) {
    store::TTabela t(inst_->PastaFirma().string(), tabela, cp);
    t.Open();
    ASSERT_TRUE(t.Locate(campos, chave)) << tabela;
    t.Edit();
    t.FieldByName(coluna).SetAsString(valor);
    t.Post();
  }
  // The processed event of type `tipo` in the company's XML folder ("" when there is none).
  std::string Evento(const std::string& tipo) {
    for (const auto& e : fs::directory_iterator(inst_->PastaXML())) {
      if (e.path().filename().string().find("-procEventoMDFe.xml") == std::string::npos) continue;
      const std::string xml = Ler(e.path());
      if (Elemento(xml, "tpEvento") == tipo) return xml;
    }
    return "";
  }

  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<TInstalacao> inst_;
};

// Closing takes the municipality of the manifest's FIRST unloading group, its state from the code's
// first two digits (not the issuer's state), and today as the closing date.
TEST_F(Comportamento, EncerramentoLevaOPrimeiroMunicipioDeDescarga) {
  inst_->CriarManifesto("000000820", "001", {"820"});
  ASSERT_EQ(Acao("4", "820").codigo, csSucesso);
  // A second unloading group after the first (Salvador, BA) in the saved file the action reads.
  const fs::path arquivo = inst_->PastaXML() / (Reg("000000820", "CHAVE") + "-mdfe.xml");
  std::string xml = Ler(arquivo);
  const auto fim = xml.find("</infMunDescarga>");
  ASSERT_NE(fim, std::string::npos);
  xml.insert(fim + 17, "<infMunDescarga><cMunDescarga>2927408</cMunDescarga><xMunDescarga>SALVADOR</xMunDescarga>"
                       "<infNFe><chNFe>" + ChaveValida("29", "11222333000181", "55", 1, 821) +
                       "</chNFe></infNFe></infMunDescarga>");
  Gravar(arquivo, xml);

  const TExecucao r = Acao("8", "820");
  ASSERT_EQ(r.codigo, csSucesso) << r;
  const std::string evento = Evento("110112");
  ASSERT_FALSE(evento.empty()) << r;
  EXPECT_EQ(Elemento(evento, "cMun"), "3106200") << evento;
  EXPECT_EQ(Elemento(evento, "cUF"), "31") << evento;
  EXPECT_EQ(Elemento(evento, "dtEnc"), Hoje()) << evento;
  EXPECT_EQ(Elemento(evento, "nProt"), Reg("000000820", "PROTOCOLO")) << evento;
  EXPECT_EQ(Elemento(evento, "chMDFe"), Reg("000000820", "CHAVE")) << evento;
  EXPECT_EQ(Simdfe("000000820", "STATUS"), "E");
}

// The tables lost the authorization of a manifest that was then cancelled: the key was used before,
// so its situation is asked first; cancelled is not authorized: the run sends and records nothing
// and ends as refused.
TEST_F(Comportamento, DuplicidadeDeManifestoCanceladoNaoGrava) {
  inst_->CriarManifesto("000000830", "001", {"830"});
  ASSERT_EQ(Acao("4", "830").codigo, csSucesso);
  ASSERT_EQ(Acao("9", "830").codigo, csSucesso);
  // The tables lose everything the two runs wrote, as if restored from an old copy.
  const std::string chave = Reg("000000830", "CHAVE"), protocolo = Reg("000000830", "PROTOCOLO");
  {
    store::TTabela reg(inst_->PastaFirma().string(), "SIMDFEREG", TCodePage::cp850);
    reg.Open();
    ASSERT_TRUE(reg.Locate("CODIGO_MD;SERIE_MD", {"000000830", "001"}));
    reg.Delete();
  }
  Alterar("SIMDFE", "CODIGO_MD;SERIE", {"000000830", "001"}, "STATUS", "P", TCodePage::cp850);
  Alterar("SINF", "CODIGO_NF;SERIE_NF", {"830", "1"}, "NO_MDFE", "", TCodePage::cp1252);
  fs::remove(inst_->PastaXML() / (chave + "-mdfe.xml"));

  const TExecucao r = Acao("4", "830");
  EXPECT_EQ(r.codigo, csRecusado) << r;
  EXPECT_NE(r.saida.find("O MDF-e 830/1 já foi autorizado (protocolo " + protocolo + ") e está na situação 101 - "),
            std::string::npos)
      << r;
  EXPECT_NE(r.saida.find("Nada foi gravado nem enviado."), std::string::npos) << r;
  EXPECT_EQ(Simdfe("000000830", "STATUS"), "P");
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
  EXPECT_EQ(inst_->Ler("SINF", "CODIGO_NF;SERIE_NF", {"830", "1"}, "NO_MDFE", TCodePage::cp1252), "");
  EXPECT_EQ(r.saida.find(" Código de retorno: 204"), std::string::npos) << "no authorization window: " << r;
}

// Action 5 answered "Sim" with the processed file present: the DAMDFE of that manifest is produced.
TEST_F(Comportamento, ConsultaComSimProduzODAMDFE) {
  inst_->CriarManifesto("000000840", "001", {"840"});
  ASSERT_EQ(Acao("4", "840").codigo, csSucesso);
  const std::string chave = Reg("000000840", "CHAVE");
  const fs::path pdf = inst_->PastaPDF() / (chave + ".pdf");
  fs::remove(pdf);  // the one the transmission printed

  const TExecucao r = Acao("5", "840", true);
  EXPECT_EQ(r.codigo, csSucesso) << r;
  EXPECT_NE(r.saida.find("Deseja visualizar o DAMDFE?\n(Sim/Não) Sim"), std::string::npos) << r;
  EXPECT_NE(r.saida.find("Visualização do DAMDFe (PDF): " + pdf.string()), std::string::npos) << r;
  ASSERT_TRUE(fs::exists(pdf)) << r;
  EXPECT_EQ(Ler(pdf).substr(0, 5), "%PDF-");
}

// CFG_MDFE = "P": the production host, tpAmb 1 on the wire and in the stored document, and the
// return window naming the production environment.
TEST_F(Comportamento, ProducaoDePontaAPonta) {
  autorizador_ = std::make_unique<TAutorizador>(std::vector<std::string>{"--ambiente", "1"});
  Alterar("DADOSSIS", "CGC", {"11222333000181"}, "CFG_MDFE", "P", TCodePage::cp1252);
  // Only the production host answers: the homologation one names a closed port.
  std::ofstream(fs::path(inst_->DiretorioEXE()) / "VKMDFe.ini", std::ios::binary)
      << "[Certificado]\r\nNumSerie=5A0E0001\r\nLoja=" << PastaPki().string() << "\r\n"
      << "[WebServices]\r\nHostProducao=" << autorizador_->Host() << "\r\nHostHomologacao=127.0.0.1:1\r\n"
      << "CABundle=" << (PastaPki() / "ca.pem").string() << "\r\nTimeoutConexao=5\r\nTimeout=20\r\n";
  inst_->CriarManifesto("000000850", "001", {"850"});

  const TExecucao r = Acao("4", "850");
  ASSERT_EQ(r.codigo, csSucesso) << r;
  EXPECT_NE(r.saida.find(" Ambiente: Produção\n"), std::string::npos) << r;
  EXPECT_EQ(r.saida.find("Homologação"), std::string::npos) << r;
  const std::string proc = Ler(inst_->PastaXML() / (Reg("000000850", "CHAVE") + "-mdfe.xml"));
  EXPECT_NE(proc.find("<ide><cUF>35</cUF><tpAmb>1</tpAmb>"), std::string::npos) << proc.substr(0, 400);
  // The protocol as the authorizer signed it (its Id kept), with the production environment.
  EXPECT_TRUE(std::regex_search(proc, std::regex("<protMDFe versao=\"1\\.00\"><infProt Id=\"ID[0-9]{15}\"><tpAmb>1</tpAmb>")))
      << proc.substr(std::min(proc.size(), proc.find("<protMDFe")));
  EXPECT_EQ(Simdfe("000000850", "STATUS"), "A");

  // The status action as well goes to production.
  const TExecucao status = Acao("3", "");
  EXPECT_EQ(status.codigo, csSucesso) << status;
  EXPECT_NE(status.saida.find("tpAmb: 1\n"), std::string::npos) << status;
}

// The documents of the authorized XML get the manifest's number: invoices (type 1, NF-e) of an
// own-cargo manifest in SINF, transport documents (type 2, CT-e) of a carrier's manifest in SICRTC.
// Paper documents (3 NF, 4 CT) and other kinds are not in the XML and are left alone.
TEST_F(Comportamento, DocumentosDoXMLRecebemONumero) {
  const auto w = TCodePage::cp1252;
  // Own cargo (TP_EMIT 2): an NF-e, a paper invoice and a kind no one knows.
  inst_->CriarManifesto("000000860", "001", {"860"});
  for (const char* nf : {"861", "869"})
    inst_->Acrescentar("SINF", {{"CODIGO_NF", nf}, {"SERIE_NF", "1"}, {"CODCLI_NF", "00001"}, {"NF_CAN", "N"}}, w);
  struct Linha {
    const char* manifesto;
    const char* tipo;
    const char* documento;
  };
  // Carrier (TP_EMIT 1): a CT-e and a paper transport document.
  inst_->Acrescentar("SIMDFE", {{"CODIGO_MD", "000000865"}, {"TP_EMIT", "1"}, {"SERIE", "001"}, {"STATUS", "P"},
                                {"MODAL", "1"}, {"DT_EMI", "16/12/2026"}, {"HS_EMI", "08:00:00"}, {"FORMA_EMI", "1"},
                                {"UF_INI", "SP"}, {"UF_FIM", "MG"}, {"qCTe", "1"}, {"vCarga", "800.00"},
                                {"cUnid", "KG"}, {"qCarga", "50.0000"}, {"COD_MOTOR", "000001"}},
                     TCodePage::cp850);
  for (const char* ct : {"862", "863"}) {
    inst_->Acrescentar("SICRTC", {{"CODIGO_CRT", ct}, {"SERIE_CRT", "1"}, {"REMETENTE", "00001"},
                                  {"DESTINATA", "00001"}, {"PLACA_TRA", "ABC-1234"}, {"COD_TRANS", "000001"},
                                  {"CRTC_CAN", "N"}, {"VR_PRESTA", "800.00"}, {"PESO", "50"}, {"VALOR", "800.00"}},
                       w);
    inst_->Acrescentar("SICTEREG", {{"CODIGO_CTE", std::string("000") + ct}, {"SERIE_CTE", "1"},
                                    {"CHAVE", ChaveValida("35", "11222333000181", "57", 1, std::stoi(ct))}},
                       w);
  }
  const Linha linhas[] = {{"000000860", "3", "861"}, {"000000860", "5", "869"}, {"000000860", "0", "863"},
                          {"000000865", "2", "862"}, {"000000865", "4", "863"}};
  for (const auto& l : linhas)
    inst_->Acrescentar("MDFEDOC", {{"CODIGO_MD", l.manifesto}, {"TP_DOC", l.tipo}, {"COD_DOC", l.documento},
                                   {"SERIE_DOC", "1"}},
                       TCodePage::cp850);

  const TExecucao propria = Acao("4", "860");
  ASSERT_EQ(propria.codigo, csSucesso) << propria;
  const TExecucao transportadora = Acao("4", "865");
  ASSERT_EQ(transportadora.codigo, csSucesso) << transportadora;
  auto nf = [&](const char* n) { return inst_->Ler("SINF", "CODIGO_NF;SERIE_NF", {n, "1"}, "NO_MDFE", w); };
  auto ct = [&](const char* n) { return inst_->Ler("SICRTC", "CODIGO_CRT;SERIE_CRT", {n, "1"}, "NO_MDFE", w); };
  EXPECT_EQ(nf("860"), "000000860") << "type 1";
  EXPECT_EQ(nf("861"), "") << "type 3 is not in the XML";
  EXPECT_EQ(nf("869"), "") << "type 5 is no invoice";
  EXPECT_EQ(ct("862"), "000000865") << "type 2";
  EXPECT_EQ(ct("863"), "") << "types 0 and 4 are not in the XML";
  const std::string xml860 = Ler(inst_->PastaXML() / (Reg("000000860", "CHAVE") + "-mdfe.xml"));
  const std::string xml865 = Ler(inst_->PastaXML() / (Reg("000000865", "CHAVE") + "-mdfe.xml"));
  EXPECT_NE(xml860.find("<chNFe>" + ChaveValida("35", "11222333000181", "55", 1, 860) + "</chNFe>"), std::string::npos);
  EXPECT_EQ(xml860.find("<infCTe>"), std::string::npos) << xml860;
  EXPECT_NE(xml865.find("<chCTe>" + ChaveValida("35", "11222333000181", "57", 1, 862) + "</chCTe>"), std::string::npos)
      << xml865;
  EXPECT_EQ(xml865.find("<infNFe>"), std::string::npos) << xml865;
}

bool TemLinha(const std::string& saida, const std::string& linha) {
  std::stringstream ss(saida);
  for (std::string l; std::getline(ss, l);)
    if (l == linha) return true;
  return false;
}

// A refusal shows the authorizer's reason word for word (as every answer, without accents): for a
// manifest, under the list of the manifests not confirmed; for an event, the event's reason.
// Nothing is recorded.
TEST_F(Comportamento, RecusasMostramOMotivoDoAutorizador) {
  struct Caso {
    const char* nome;
    const char* numero;
    std::vector<const char*> antes;  // actions run first on the same manifest
    const char* acao;
    bool outraEmpresa;               // signed with the certificate of another company
    std::vector<std::string> linhas;
    const char* statusDepois;
  };
  const Caso casos[] = {
      {"envio assinado por outra empresa", "870", {}, "4", true,
       {"Manifesto(s) não confirmado(s):",
        "870->Rejeicao: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
       "P"},
      {"encerramento de manifesto cancelado", "871", {"4", "9"}, "8", false,
       {"Rejeicao: MDF-e ja esta cancelado na base de dados da SEFAZ"}, "C"},
      {"cancelamento de manifesto encerrado", "872", {"4", "8"}, "9", false,
       {"Rejeicao: MDF-e ja esta encerrado na base de dados da SEFAZ"}, "E"},
  };
  ASSERT_EQ(Acao("99", "").codigo, csSucesso);  // the start-up creates the register table
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string codigo = std::string("000000") + c.numero;
    inst_->CriarManifesto(codigo, "001", {c.numero});
    inst_->EscreverIni(autorizador_->Host());
    for (const char* a : c.antes) ASSERT_EQ(Acao(a, c.numero).codigo, csSucesso) << a;
    if (c.outraEmpresa) inst_->EscreverIni(autorizador_->Host(), "5A0E0002");
    const std::size_t registros = inst_->ContarLinhas("SIMDFEREG");
    const std::string motivo = c.antes.empty() ? "" : Reg(codigo, "MOTIVO");
    const TExecucao r = Acao(c.acao, c.numero);
    EXPECT_EQ(r.codigo, csRecusado) << r;
    for (const auto& l : c.linhas) EXPECT_TRUE(TemLinha(r.saida, l)) << "falta a linha \"" << l << "\"\n" << r;
    EXPECT_EQ(Simdfe(codigo, "STATUS"), c.statusDepois);
    EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), registros);
    if (!c.antes.empty()) {
      EXPECT_EQ(Reg(codigo, "MOTIVO"), motivo);
    }
  }
}

}  // namespace
