// The rejections a user can fix, caught before sending: each rule on a built manifest, the message
// that lists them all, and action 4 stopping with nothing sent (the local authorizer logs no request).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>

#include "ambiente_teste.h"
#include "app/conferencia_envio.h"
#include "app/principal.h"
#include "app/textos.h"
#include "core/arquivo.h"
#include "store/tabelas_mdfe.h"

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

// 2026-12-16 18:31:38 UTC; 15:31:38 in São Paulo.
const TInstante kAgora =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{18} + std::chrono::minutes{31} +
    std::chrono::seconds{38};
// ManifestoCertoPassa shows that both keys pass every rule. The key cases change one of them in
// the manifest and, where the rule reads the document list, there too.
const std::string kNFe = "35261211222333000181550010000001231000000010";
const std::string kCTe = "35261211222333000181570010000004561000000023";

// A road manifest SP -> MG that every rule accepts.
TMDFe ManifestoCerto() {
  // Each field set here is what one Regra case breaks. Changing a value can make a case report a
  // second failure, or none at all.
  TMDFe M;
  M.Versao = vl300;
  M.Ide.modal = moRodoviario;
  M.Ide.UFIni = "SP";
  M.Ide.UFFim = "MG";
  // 15:31 local time is 38 seconds before kAgora (15:31:38 in São Paulo). EmissaoAdiantada moves
  // it to 18:31:38, which the rule reports as 180 minutes ahead.
  M.Ide.dhEmi = EncodeDateTime(2026, 12, 16, 15, 31, 0);
  M.emit.enderEmit.UF = "SP";
  // Loading at 3550308 goes with UFIni SP. The Carregamento case swaps in 3304557, which the rule
  // places in RJ.
  auto& c = M.Ide.infMunCarrega.Add();
  c.cMunCarrega = 3550308;
  c.xMunCarrega = "SAO PAULO";
  // Belo Horizonte (3106200), in MG like UFFim, is the one unloading group and holds both keys.
  // The tests treat SP and MG as bordering, so no route is needed.
  auto& d = M.infDoc.infMunDescarga.Add();
  d.cMunDescarga = 3106200;
  d.xMunDescarga = "BELO HORIZONTE";
  d.infNFe.Add().chNFe = kNFe;
  d.infCTe.Add().chCTe = kCTe;
  auto& v = M.rodo.veicTracao;
  // Both RNTRC values have 8 digits. The cases show that 7 digits (owner) and 5 digits (company)
  // are refused.
  M.rodo.RNTRC = "12345678";
  v.placa = "ABC1D23";
  v.prop.CNPJCPF = "11222333000181";
  v.prop.RNTRC = "87654321";
  auto& m = v.condutor.Add();
  m.xNome = "JOSE DA SILVA";
  m.CPF = "12345678909";
  auto& ct = M.rodo.infContratante.Add();
  ct.xNome = "CONTRATANTE SA";
  ct.CNPJCPF = "11222333000181";
  return M;
}

// The run under check: code and series as kept in SIMDFE, the fixed clock, and one row per
// document with its type (1 NF-e, 2 CT-e), number, series, key and unloading municipality.
TConferenciaEnvio Conferencia() {
  TConferenciaEnvio c;
  c.codigo = "000000123";
  c.serie = "001";
  c.agora = kAgora;
  // Both documents unload in 3106200. DocumentosDeVariasUFs moves the second to 2611606 (PE), and
  // the rule then asks for one manifest per unloading state.
  c.documentos = {{1, "000123", "1", kNFe, 3106200, "BELO HORIZONTE"}, {2, "000456", "1", kCTe, 3106200, "BELO HORIZONTE"}};
  return c;
}

// One broken rule. `estragar` spoils the valid manifest or the run, and every fragment in
// `trechos` must appear in the single failure that follows.
struct TCasoRegra {
  const char* nome;
  std::function<void(TMDFe&, TConferenciaEnvio&)> estragar;
  std::vector<const char*> trechos;  // all in the one failure expected
};

class Regra : public ::testing::TestWithParam<TCasoRegra> {};

// The second half unloads both manifest and documents in Salvador (2927408) and routes SP -> MG ->
// BA. A recorded route whose states border pass as well.
TEST(ConferenciaEnvio, ManifestoCertoPassa) {
  EXPECT_TRUE(FalhasAntesDoEnvio(ManifestoCerto(), Conferencia()).empty());
  TMDFe M = ManifestoCerto();
  M.Ide.UFFim = "BA";
  M.infDoc.infMunDescarga.Items(0).cMunDescarga = 2927408;
  M.Ide.infPercurso.Add().UFPer = "MG";
  auto c = Conferencia();
  for (auto& d : c.documentos) d.municipio = 2927408;
  EXPECT_TRUE(FalhasAntesDoEnvio(M, c).empty());
}

// Exactly one failure is required, so each case proves its rule fires alone. On a mismatch the
// first two failures are printed to show which other rule fired.
TEST_P(Regra, UmaFalhaComTabelaCampoValorECorrecao) {
  TMDFe M = ManifestoCerto();
  TConferenciaEnvio c = Conferencia();
  GetParam().estragar(M, c);
  const auto falhas = FalhasAntesDoEnvio(M, c);
  ASSERT_EQ(falhas.size(), 1u) << (falhas.empty() ? "" : falhas[0] + (falhas.size() > 1 ? " | " + falhas[1] : ""));
  for (const char* t : GetParam().trechos) EXPECT_NE(falhas[0].find(t), std::string::npos) << t << "\n" << falhas[0];
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Regra,
    ::testing::Values(
        TCasoRegra{"Descarregamento",
                   [](TMDFe& M, TConferenciaEnvio&) { M.Ide.UFFim = "SP"; },
                   {"3106200 (BELO HORIZONTE)", "é de MG", "SP (SIMDFE.UF_FIM)", "CLIENTES.CEP_CLI"}},
        TCasoRegra{"Carregamento",
                   [](TMDFe& M, TConferenciaEnvio&) { M.Ide.infMunCarrega.Items(0).cMunCarrega = 3304557; },
                   {"3304557 (SAO PAULO)", "é de RJ", "SP (SIMDFE.UF_INI)", "DADOSSIS.CEP"}},
        TCasoRegra{"MunicipioInexistente",
                   [](TMDFe& M, TConferenciaEnvio&) { M.infDoc.infMunDescarga.Items(0).cMunDescarga = 0; },
                   {"0000000", "não é um código IBGE"}},
        TCasoRegra{"DocumentosDeVariasUFs",
                   [](TMDFe&, TConferenciaEnvio& c) { c.documentos[1].municipio = 2611606; },
                   {"MG: NF-e 000123/1", "PE: CT-e 000456/1", "um MDF-e por UF de descarregamento"}},
        TCasoRegra{"PercursoComLacuna",
                   [](TMDFe& M, TConferenciaEnvio& c) {
                     // SP to PE with only MG as the route leaves a gap, because MG and PE do not
                     // border. The message proposes MG, BA instead.
                     M.Ide.UFFim = "PE";
                     M.infDoc.infMunDescarga.Items(0).cMunDescarga = 2611606;
                     for (auto& d : c.documentos) d.municipio = 2611606;
                     M.Ide.infPercurso.Add().UFPer = "MG";
                     // With the route marked as recorded, the message points at MDFEPERC.UF and at
                     // this manifest's rows (CODIGO_MD and SERIE from Conferencia).
                     c.percursoGravado = true;
                   },
                   {"SP → MG → PE", "MDFEPERC.UF", "MG e PE não fazem divisa", "Percurso proposto: MG, BA",
                    "\"Percurso:\"", "CODIGO_MD 000000123, SERIE 001"}},
        TCasoRegra{"PercursoIndevido",
                   [](TMDFe& M, TConferenciaEnvio&) { M.Ide.infPercurso.Add().UFPer = "RJ"; },
                   {"SP → RJ → MG", "UFs dos clientes dos documentos", "SP e MG fazem divisa", "Sem percurso"}},
        TCasoRegra{"EmissaoAdiantada",
                   [](TMDFe& M, TConferenciaEnvio&) { M.Ide.dhEmi = EncodeDateTime(2026, 12, 16, 18, 31, 38); },
                   {"dhEmi", "16/12/2026 18:31:38 (hora de SP)", "180 minuto(s) à frente", "fuso horário"}},
        TCasoRegra{"ChaveCTeDigito",
                   [](TMDFe& M, TConferenciaEnvio& c) {
                     // Keeps the first 43 digits and sets the 44th, the check digit, to 4 in place
                     // of 3. The document row gets the same key, so only the check-digit rule
                     // fails.
                     const std::string errada = kCTe.substr(0, 43) + "4";
                     M.infDoc.infMunDescarga.Items(0).infCTe.Items(0).chCTe = errada;
                     c.documentos[1].chave = errada;
                   },
                   {"Chave do CT-e 000456/1 (SICTEREG.CHAVE)", "dígito verificador errado"}},
        TCasoRegra{"ChaveNFeDeOutroModelo",
                   [](TMDFe& M, TConferenciaEnvio&) { M.infDoc.infMunDescarga.Items(0).infNFe.Items(0).chNFe = kCTe; },
                   {"Chave do NF-e", "(SINFEREG.CHAVE)", "é do modelo 57, não do 55"}},
        TCasoRegra{"ChaveDeUFInexistente",
                   [](TMDFe& M, TConferenciaEnvio&) {
                     // A key that starts with 99. The rule reports that 99 is not the code of a
                     // state.
                     M.infDoc.infMunDescarga.Items(0).infNFe.Items(0).chNFe = "99261211222333000181550010000001231000000018";
                   },
                   {"começa por 99", "não é o código de uma UF"}},
        TCasoRegra{"Placa",
                   [](TMDFe& M, TConferenciaEnvio&) { M.rodo.veicTracao.placa = "AB12345"; },
                   {"'AB12345'", "SIESTTRA.PLACA_TRA", "AAA9A99"}},
        TCasoRegra{"RNTRCDoProprietario",
                   [](TMDFe& M, TConferenciaEnvio&) { M.rodo.veicTracao.prop.RNTRC = "1234567"; },
                   {"'1234567'", "SIESTTRA.RNTRC", "8 dígitos"}},
        TCasoRegra{"RNTRCDaEmpresa",
                   [](TMDFe& M, TConferenciaEnvio&) { M.rodo.RNTRC = "12345"; },
                   {"'12345'", "DADOSSIS.RNTRC"}},
        TCasoRegra{"CPFDoMotorista",
                   [](TMDFe& M, TConferenciaEnvio&) { M.rodo.veicTracao.condutor.Items(0).CPF = "12345678900"; },
                   {"'12345678900'", "JOSE DA SILVA", "SIMOTOR.CPF"}},
        TCasoRegra{"CNPJDoProprietario",
                   [](TMDFe& M, TConferenciaEnvio&) { M.rodo.veicTracao.prop.CNPJCPF = "11222333000182"; },
                   {"'11222333000182'", "SIESTTRA.CGC_TRA"}},
        TCasoRegra{"CNPJDoContratante",
                   [](TMDFe& M, TConferenciaEnvio&) { M.rodo.infContratante.Items(0).CNPJCPF = "11111111111"; },
                   {"'11111111111'", "CONTRATANTE SA", "MDFECONT.CNPJCPF"}}),
    [](const ::testing::TestParamInfo<TCasoRegra>& i) { return std::string(i.param.nome); });

// Four failures at once. A final state of BA with Belo Horizonte unloading gives two (wrong state,
// and SP and BA do not border). The dashed plate and the driver's CPF add one each.
TEST(ConferenciaEnvio, MensagemListaTodasAsFalhas) {
  TMDFe M = ManifestoCerto();
  TConferenciaEnvio c = Conferencia();
  M.Ide.UFFim = "BA";                                 // Belo Horizonte is not in BA; no route to BA
  M.rodo.veicTracao.placa = "ABC-1234";
  M.rodo.veicTracao.condutor.Items(0).CPF = "11111111111";
  const auto falhas = FalhasAntesDoEnvio(M, c);
  ASSERT_EQ(falhas.size(), 4u);
  const std::string msg = MensagemAntesDoEnvio(c, falhas);
  EXPECT_NE(msg.find("O MDF-e 123/1 não foi enviado"), std::string::npos) << msg;
  for (const char* t : {"3106200 (BELO HORIZONTE) é de MG", "SP e BA não fazem divisa", "Percurso proposto: MG",
                        "'ABC-1234'", "'11111111111'", "Nada foi enviado."})
    EXPECT_NE(msg.find(t), std::string::npos) << t << "\n" << msg;
  // Carriage returns outside kCabecalhoMDFe must be exactly 2 + 4 + 1. A failure spread over more
  // than one line breaks the count.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\r') - std::count(kCabecalhoMDFe.begin(), kCabecalhoMDFe.end(), '\r'),
            2 + 4 + 1)
      << "one line per failure";
}

// Once the document is saved its content can no longer change. A wrong final state and a bad plate
// are ignored, and only the emission time is still checked.
TEST(ConferenciaEnvio, DocumentoSalvoSoConfereAHoraDeEmissao) {
  TMDFe M = ManifestoCerto();
  TConferenciaEnvio c = Conferencia();
  c.documentoSalvo = true;
  M.Ide.UFFim = "SP";
  M.rodo.veicTracao.placa = "ABC-1234";
  EXPECT_TRUE(FalhasAntesDoEnvio(M, c).empty()) << "the printed document cannot change any more";
  // 15:41:38 local is ten minutes ahead of kAgora, so the message asks to wait until exactly that
  // time.
  M.Ide.dhEmi = EncodeDateTime(2026, 12, 16, 15, 41, 38);
  const auto falhas = FalhasAntesDoEnvio(M, c);
  ASSERT_EQ(falhas.size(), 1u);
  EXPECT_NE(falhas[0].find("aguarde até 16/12/2026 15:41:38"), std::string::npos) << falhas[0];
}

// ---------------------------------------------------------------- action 4

class EnvioConferido : public ::testing::TestWithParam<std::string> {
 protected:
  // The authorizer writes each request it receives into log_'s folder, so a zero count from
  // Pedidos proves nothing was sent. The layout parameter goes into the INI's [MDFE] Versao and
  // into the folder name, which keeps the two layouts' files apart.
  void SetUp() override {
    if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
    log_ = std::make_unique<TPastaTemporaria>("log_conferencia");
    autorizador_ = std::make_unique<TAutorizador>(std::vector<std::string>{"--log", log_->Caminho().string()});
    inst_ = std::make_unique<TInstalacao>("conferencia_" + std::string(GetParam() == "3.00" ? "300" : "100"));
    inst_->CriarEmpresa();
    // A client in Salvador, BA, for the gap test. Its manifest runs SP -> BA, two states that do
    // not border.
    inst_->Acrescentar("CLIENTES", {{"CODIGO_CLI", "00003"}, {"NOME_CLI", "CLIENTE BAIANO"}, {"ESTADO_CLI", "BA"},
                                    {"CIDADE_CLI", "SALVADOR"}, {"CEP_CLI", "40010-000"}},
                       TCodePage::cp1252);
    inst_->EscreverIni(autorizador_->Host(), "5A0E0001", "[MDFE]\r\nVersao=" + GetParam() + "\r\n");
    store::CriaTabela(inst_->PastaFirma().string());
  }
  // Builds a pending manifest (with the extra 3.00 data when needed) and then overwrites UF_FIM,
  // so the final state can disagree with the unloading municipality.
  void Manifesto(const std::string& numero, const std::string& cliente, const std::string& ufFim) {
    inst_->CriarManifesto(numero, "001", {numero}, {}, cliente);
    if (GetParam() == "3.00") inst_->PreencherDados300(numero, "001");
    store::TTabela t(inst_->PastaFirma().string(), "SIMDFE", TCodePage::cp850);
    t.Open();
    ASSERT_TRUE(t.Locate("CODIGO_MD;SERIE", {numero, "001"}));
    t.Edit();
    t.FieldByName("UF_FIM").SetAsString(ufFim);
    t.Post();
  }
  // Runs action 4 for the manifest number and series 1. Output and errors are joined into texto_
  // for the message checks. The tests expect 2 when the checks stop the run and 0 when it goes.
  int Enviar(const std::string& numero) {
    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida;
    amb.erros = &erros;
    const int r = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), "4", numero, "1"}, amb);
    texto_ = saida.str() + erros.str();
    return r;
  }
  // Each logged request file has "-ped" in its name. Any other file the authorizer writes is not
  // counted.
  std::size_t Pedidos() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(log_->Caminho()))
      if (e.path().filename().string().find("-ped") != std::string::npos) ++n;
    return n;
  }
  // Any .xml in the company's XML folder means something was signed and saved. A missing folder
  // counts as nothing saved.
  bool XMLSalvo() const {
    if (!fs::exists(inst_->PastaXML())) return false;
    for (const auto& e : fs::directory_iterator(inst_->PastaXML()))
      if (e.path().extension() == ".xml") return true;
    return false;
  }
  // The manifest of the last request, as sent (1.00: inside the lot; 3.00: gzip + base64, so the
  // processed document saved beside the tables is read instead).
  std::string Autorizado(const std::string& numero) {
    // No register row means no key, and then "" is returned without touching the XML folder.
    const std::string chave = inst_->Ler("SIMDFEREG", "CODIGO_MD;SERIE_MD", {numero, "001"}, "CHAVE");
    return chave.empty() ? std::string() : LerArquivo(inst_->PastaXML() / (chave + "-mdfe.xml"));
  }

  std::unique_ptr<TPastaTemporaria> log_;
  std::unique_ptr<TAutorizador> autorizador_;
  std::unique_ptr<TInstalacao> inst_;
  std::string texto_;
};

// Beyond the exit code, "Operation aborted" must not show up. The stop has to come as the check's
// own message, with no register row and the status still P.
TEST_P(EnvioConferido, DescarregamentoForaDaUFFimNadaEnviado) {
  Manifesto("000000010", "00001", "SP");  // Belo Horizonte (MG) unloading, UF_FIM SP
  EXPECT_EQ(Enviar("10"), 2) << texto_;
  EXPECT_NE(texto_.find("Município de descarregamento 3106200 (BELO HORIZONTE) é de MG, não da UF de "
                        "descarregamento SP (SIMDFE.UF_FIM)"),
            std::string::npos)
      << texto_;
  EXPECT_EQ(texto_.find("Operation aborted"), std::string::npos) << texto_;
  EXPECT_EQ(Pedidos(), 0u) << "nothing reaches the authorizer";
  EXPECT_FALSE(XMLSalvo()) << "nothing signed or saved";
  EXPECT_EQ(inst_->ContarLinhas("SIMDFEREG"), 0u);
  EXPECT_EQ(inst_->Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000010", "001"}, "STATUS"), "P");
}

TEST_P(EnvioConferido, PercursoComLacunaPropoeCadeiaEGravadoVai) {
  Manifesto("000000011", "00003", "BA");  // SP -> BA: they do not border
  std::vector<uint32_t> linhas;
  // The recorded route SP -> PR -> BA still has a gap, because PR and BA do not border. The
  // message proposes MG and names the MDFEPERC rows to change.
  store::GravarPercurso(inst_->PastaFirma().string(), "000000011", "001", {"PR"}, linhas);
  EXPECT_EQ(Enviar("11"), 2) << texto_;
  for (const char* t : {"SP → PR → BA", "MDFEPERC.UF", "PR e BA não fazem divisa", "Percurso proposto: MG",
                        "\"Percurso:\"", "CODIGO_MD 000000011, SERIE 001"})
    EXPECT_NE(texto_.find(t), std::string::npos) << t << "\n" << texto_;
  EXPECT_EQ(Pedidos(), 0u);
  EXPECT_FALSE(XMLSalvo());

  // The proposed chain recorded: the builder takes the route from MDFEPERC and the manifest goes.
  store::GravarPercurso(inst_->PastaFirma().string(), "000000011", "001", {"MG"}, linhas);
  // After MG is recorded in place of PR, the same run passes the checks, reaches the authorizer
  // and carries MG as the only infPercurso.
  EXPECT_EQ(Enviar("11"), 0) << texto_;
  EXPECT_GT(Pedidos(), 0u);
  EXPECT_NE(Autorizado("000000011").find("<infPercurso><UFPer>MG</UFPer></infPercurso><"), std::string::npos)
      << Autorizado("000000011");
}

// Parameter values become test names. "1.00" and "3.00" contain dots, which gtest does not allow
// in names, so they map to L100 and L300.
INSTANTIATE_TEST_SUITE_P(Leiautes, EnvioConferido, ::testing::Values("1.00", "3.00"),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           return i.param == "3.00" ? std::string("L300") : std::string("L100");
                         });

}  // namespace
