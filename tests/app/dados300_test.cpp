// What layout 3.00 needs and the ERP lacks: the rules that stop a manifest before it is sent, the
// builder reading the program's own tables, and the vehicle owner's fields that the schemas of both
// layouts accept (the produced documents signed and validated with the official schemas).
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <sstream>

#include "ambiente_teste.h"
#include "app/dados300.h"
#include "app/principal.h"
#include "app/programa.h"
#include "core/arquivo.h"
#include "services/manifestos.h"
#include "store/tabelas_mdfe.h"
#ifdef VKMDFE_COM_GERADOR
#include "tools/gerador/gerador_pasta.h"
#include "tools/autorizador/chave.h"
#include "tools/autorizador/fronteiras.h"
#include "tools/autorizador/regras_conteudo.h"
#include "tools/autorizador/xml_util.h"
#include "tests/nome_caso.h"
#endif

using namespace vk;
using namespace vk::app;
using namespace vk::teste;

namespace {

// ---------------------------------------------------------------- the rules, on a model

// A road manifest that meets every rule: two invoices (no full load), product, insurance.
TMDFe Valido() {
  // Baseline for every rule case: a road manifest from an issuer carrying its own cargo, with two
  // invoices in one unloading town, so it is not a full load. It carries a product type and name,
  // one insurance with a policy, and an RNTRC, and ConfereDados300 accepts it as it stands.
  TMDFe M;
  M.Versao = vl300;
  M.Ide.modal = moRodoviario;
  M.Ide.tpEmit = teTranspCargaPropria;
  auto& d = M.infDoc.infMunDescarga.Add();
  d.infNFe.Add().chNFe = "1";
  d.infNFe.Add().chNFe = "2";
  M.prodPred.tpCarga = "05";
  M.prodPred.xProd = "MOVEIS";
  auto& s = M.seg.Add();
  s.infSeg.xSeg = "SEGURADORA";
  s.nApol = "123";
  M.rodo.RNTRC = "12345678";
  return M;
}

// One document, issued by a carrier: a "carga lotação".
void Lotacao(TMDFe& M) {
  // Turns the baseline into a full load. The issuer becomes a carrier and the two invoices are
  // replaced by a single CT-e. Index 0 exists because Valido always adds one unloading town.
  M.Ide.tpEmit = teTransportadora;
  auto& d = M.infDoc.infMunDescarga[0];
  d.infNFe.Clear();
  d.infCTe.Add().chCTe = "1";
}

// Adds one payment that passes the payment rules: a payee document, a single component whose value
// equals the contract value (900), and a PIX key standing for the bank data. indPag keeps its
// default, so no instalments are asked for; the case that sets indPag to 1 gets the instalments
// message.
void ComPagamento(TMDFe& M) {
  auto& p = M.rodo.infPag.Add();
  p.CNPJCPF = "11222333000181";
  auto& c = p.Comp.Add();
  c.tpComp = "04";
  c.vComp = 900;
  p.vContrato = 900;
  p.infBanc.PIX = "pagamentos@empresa.com.br";
}

// Everything a full load needs on top of Lotacao: an NCM, both local records with 8-digit CEPs and
// temLotacao set, and a payment. Cases that remove one of these show which message each missing
// part produces.
void LotacaoCompleta(TMDFe& M) {
  Lotacao(M);
  M.prodPred.NCM = "94036000";
  M.prodPred.temLotacao = true;
  M.prodPred.infLotacao.infLocalCarrega.CEP = "01310100";
  M.prodPred.infLotacao.infLocalDescarrega.CEP = "30130000";
  ComPagamento(M);
}

// Makes the tractor's owner an independent TAC. With no payment this alone brings the payment
// message; the owner type tpOutros does not.
void DonoTAC(TMDFe& M) {
  auto& p = M.rodo.veicTracao.prop;
  p.CNPJCPF = "12345678909";
  p.RNTRC = "87654321";
  p.xNome = "AUTONOMO";
  p.tpProp = tpTACIndependente;
}

// A rule case. nome becomes the gtest test name, and mensagem is matched as a substring of the
// exception text, so a message's prefix is enough.
struct CasoRegra {
  const char* nome;
  std::function<void(TMDFe&)> alterar;
  const char* mensagem;  // "" when the manifest may go
};
VK_IMPRIME_CASO(CasoRegra, nome)

class RegrasDados300 : public ::testing::TestWithParam<CasoRegra> {};

// Each case starts from the model that passes and applies only its own change. The test passes
// when ConfereDados300 returns and no message was expected, or when it throws EDados300 and the
// text contains the expected message. Any other exception leaves the test body and fails it.
TEST_P(RegrasDados300, ParaAntesDoEnvioComAMensagemDaRegra) {
  TMDFe M = Valido();
  GetParam().alterar(M);
  const std::string esperada = GetParam().mensagem;
  try {
    // Either returns, meaning the manifest may go, or throws EDados300 with the first rule broken.
    ConfereDados300(M);
    EXPECT_EQ(esperada, "") << "o manifesto passou";
  } catch (const EDados300& e) {
    EXPECT_NE(esperada, "") << e.what();
    if (!esperada.empty()) {
      EXPECT_NE(std::string(e.what()).find(esperada), std::string::npos) << e.what();
    }
  }
}

// These texts are shared with FaltaDados300 below, so the checks on the model and the build from
// the tables must report the same wording.
const char* const kNCM = "Informe o produto predominante da carga (NCM obrigatório para carga lotação).";
const char* const kPagamento = "Informe o pagamento do frete";
const char* const kSeguro = "Informe o seguro da carga";

// The name lambda turns each case's nome into the test name; gtest accepts only letters, digits
// and underscores there, so nome must keep to those.
INSTANTIATE_TEST_SUITE_P(
    Casos, RegrasDados300,
    ::testing::Values(
        CasoRegra{"completo", [](TMDFe&) {}, ""},
        CasoRegra{"sem_produto", [](TMDFe& M) { M.prodPred = TprodPred(); }, "Informe o produto predominante da carga (tipo"},
        CasoRegra{"produto_sem_tipo", [](TMDFe& M) { M.prodPred.tpCarga.clear(); }, "Informe o produto predominante"},
        CasoRegra{"aereo_sem_produto_nem_seguro",
                  [](TMDFe& M) {
                    // An air manifest with no product and no insurance still passes: the product
                    // and insurance rules apply only to the modes the code checks for, and the
                    // road mode is one of them.
                    M.Ide.modal = moAereo;
                    M.prodPred = TprodPred();
                    M.seg.Clear();
                  },
                  ""},
        CasoRegra{"lotacao_completa", LotacaoCompleta, ""},
        CasoRegra{"lotacao_sem_ncm",
                  [](TMDFe& M) {
                    LotacaoCompleta(M);
                    M.prodPred.NCM.clear();
                  },
                  kNCM},
        CasoRegra{"lotacao_sem_locais",
                  [](TMDFe& M) {
                    LotacaoCompleta(M);
                    // A full load with an NCM but without temLotacao gets the loading and
                    // unloading places message, not the NCM one.
                    M.prodPred.temLotacao = false;
                  },
                  "Informe os locais de carregamento e de descarregamento da carga lotação"},
        CasoRegra{"lotacao_cep_curto",
                  [](TMDFe& M) {
                    LotacaoCompleta(M);
                    // A 7-digit CEP is refused, and the message quotes the value and the 8 digits
                    // expected.
                    M.prodPred.infLotacao.infLocalDescarrega.CEP = "3013000";
                  },
                  "CEP do local de descarregamento da carga lotação inválido: '3013000' (8 dígitos)."},
        CasoRegra{"lotacao_sem_pagamento",
                  [](TMDFe& M) {
                    LotacaoCompleta(M);
                    M.rodo.infPag.Clear();
                  },
                  kPagamento},
        CasoRegra{"cte_globalizado_uma_nfe_e_lotacao",
                  [](TMDFe& M) {
                    // A globalized-CT-e issuer with a single invoice counts as a full load. The
                    // baseline has no NCM, so the NCM message is the one expected.
                    M.Ide.tpEmit = teCTeGlobalizado;
                    // Deleting index 1 leaves only invoice "1" in the single unloading town.
                    M.infDoc.infMunDescarga[0].infNFe.Delete(1);
                  },
                  kNCM},
        CasoRegra{"carga_propria_uma_nfe_sem_tipo_de_transportador_nao_e_lotacao",
                  [](TMDFe& M) { M.infDoc.infMunDescarga[0].infNFe.Delete(1); }, ""},
        CasoRegra{"carga_propria_uma_nfe_com_tipo_de_transportador_e_lotacao",
                  [](TMDFe& M) {
                    M.infDoc.infMunDescarga[0].infNFe.Delete(1);
                    // The same single invoice from an own-cargo issuer becomes a full load only
                    // once tpTransp is set. Without it, the case above passes.
                    M.Ide.tpTransp = 1;
                  },
                  kNCM},
        CasoRegra{"documentos_em_dois_municipios_nao_e_lotacao",
                  [](TMDFe& M) {
                    M.infDoc.infMunDescarga[0].infNFe.Delete(1);
                    M.Ide.tpTransp = 1;
                    // A second unloading town with its own invoice takes the manifest out of the
                    // full-load case even with tpTransp set.
                    M.infDoc.infMunDescarga.Add().infNFe.Add().chNFe = "3";
                  },
                  ""},
        CasoRegra{"emitente_tac_sem_pagamento",
                  [](TMDFe& M) { M.Ide.tpTransp = 2; }, kPagamento},
        CasoRegra{"emitente_tac_sem_rntrc_nao_exige",
                  [](TMDFe& M) {
                    // tpTransp 2 demands a payment but not the issuer's RNTRC: clearing RNTRC
                    // changes nothing here.
                    M.Ide.tpTransp = 2;
                    M.rodo.RNTRC.clear();
                  },
                  ""},
        CasoRegra{"emitente_tac_sem_ciot",
                  [](TMDFe& M) {
                    M.Ide.tpTransp = 2;
                    // Once the payment is present, a tpTransp 2 issuer is next asked for a CIOT.
                    ComPagamento(M);
                  },
                  "Informe o CIOT"},
        CasoRegra{"emitente_tac_completo",
                  [](TMDFe& M) {
                    M.Ide.tpTransp = 2;
                    ComPagamento(M);
                    // A CIOT together with the document of whoever generated it satisfies the last
                    // tpTransp 2 rule. Without CNPJCPF the ciot_sem_quem_gerou message names the
                    // CIOT.
                    auto& c = M.rodo.infCIOT.Add();
                    c.CIOT = "123456789012";
                    c.CNPJCPF = "11222333000181";
                  },
                  ""},
        CasoRegra{"ciot_sem_quem_gerou",
                  [](TMDFe& M) { M.rodo.infCIOT.Add().CIOT = "123456789012"; },
                  "Informe o CNPJ/CPF de quem gerou o CIOT 123456789012."},
        CasoRegra{"proprietario_tac_sem_pagamento", DonoTAC, kPagamento},
        CasoRegra{"proprietario_outros_nao_exige",
                  [](TMDFe& M) {
                    DonoTAC(M);
                    // Only the owner type changes from DonoTAC, and no payment is then required.
                    M.rodo.veicTracao.prop.tpProp = tpOutros;
                  },
                  ""},
        CasoRegra{"pagamento_sem_dados_bancarios",
                  [](TMDFe& M) {
                    ComPagamento(M);
                    M.rodo.infPag[0].infBanc.PIX.clear();
                    // A bank code alone, with PIX cleared, is not enough bank data. The message
                    // numbers payments from 1.
                    M.rodo.infPag[0].infBanc.codBanco = "001";
                  },
                  "Informe os dados bancários do pagamento 1"},
        CasoRegra{"pagamento_sem_componentes",
                  [](TMDFe& M) {
                    ComPagamento(M);
                    // A payment with no components is refused even though vContrato still holds
                    // 900.
                    M.rodo.infPag[0].Comp.Clear();
                  },
                  "Informe os componentes do pagamento 1"},
        CasoRegra{"pagamento_a_prazo_sem_parcelas",
                  [](TMDFe& M) {
                    ComPagamento(M);
                    // indPag 1 makes the payment one in instalments, so the empty infPrazo list is
                    // refused.
                    M.rodo.infPag[0].indPag = 1;
                  },
                  "Informe as parcelas do pagamento 1"},
        CasoRegra{"sem_seguro", [](TMDFe& M) { M.seg.Clear(); }, kSeguro},
        CasoRegra{"seguro_do_contratante_sem_documento",
                  [](TMDFe& M) { M.seg[0].infResp.respSeg = 2; },
                  "Informe o CNPJ/CPF do responsável pelo seguro"},
        CasoRegra{"vale_pedagio_sem_valor",
                  [](TMDFe& M) { M.rodo.valePed.disp.Add().CNPJForn = "11222333000181"; },
                  "Informe o valor do vale-pedágio do fornecedor 11222333000181."}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---------------------------------------------------------------- the builder on a company folder

class Construcao300 : public ::testing::Test {
 protected:
  // A company with its manifest tables created as at start, `versao` in the INI.
  void Preparar(const std::string& nome, const std::string& versao) {
    // Each test gets its own installation named by `nome`. CriaTabela creates the program's own
    // manifest tables in the company folder, empty, as the start-up would.
    inst_ = std::make_unique<TInstalacao>(nome);
    inst_->CriarEmpresa();
    inst_->EscreverIni("127.0.0.1:1", "5A0E0001", "[MDFE]\r\nVersao=" + versao + "\r\n");
    store::CriaTabela(inst_->PastaFirma().string());
  }
  // The program's own tables are written with code page 850. The ERP tables built below (SIESTTRA)
  // use 1252.
  void Linha(const std::string& tabela, const TLinha& linha) { inst_->Acrescentar(tabela, linha, TCodePage::cp850); }
  // The defaults of the company: insurer, policy and the technical-responsible contact.
  void PadroesDaEmpresa() {
    // EMPRESA "1" is the row the builder falls back on when a manifest has no insurance or
    // technical-contact rows of its own.
    Linha("MDFEEMP", {{"EMPRESA", "1"}, {"RESP_SEG", "1"}, {"XSEG", "SEGURADORA PADRAO"}, {"CNPJ_SEG", "11222333000181"},
                      {"N_APOL", "APOLICE-1"}, {"RT_CNPJ", "11222333000181"}, {"RT_CONTATO", "SUPORTE VK"},
                      {"RT_EMAIL", "suporte@vk.com.br"}, {"RT_FONE", "1133334444"}});
  }
  void Produto(const std::string& codigo, const TLinha& extra = {}) {
    // TP_CARGA is stored with one digit; the builder writes it with two ("05"), as the first
    // builder test expects. XPROD carries an accented letter through the 850 code page.
    TLinha l = {{"CODIGO_MD", codigo}, {"SERIE", "001"}, {"TP_CARGA", "5"}, {"XPROD", "MÓVEIS DE ESCRITÓRIO"},
                {"NCM", "94036000"}};
    l.insert(l.end(), extra.begin(), extra.end());
    Linha("MDFE300", l);
  }
  // Start-up and the builder; the message of an abandoned build, or "".
  std::string Montar(const std::string& numero) {
    // Arguments as the ERP passes them: company folder, action 4, the manifest number and series
    // "1". ConsultaSqlMDFe loads the manifest before GerarMDFe builds it. Clearing the component's
    // list makes Items(0) the manifest of this build. Only EAbort is turned into the returned
    // message; any other exception leaves the test.
    TVariaveisInicio v = CalcularVariaveisInicio({TInstalacao::DiretorioFirmaERP(), "4", numero, "1"},
                                                 inst_->DiretorioEXE(), inst_->Raiz().string());
    principal_ = std::make_unique<TfrmPrincipal>(v);
    principal_->FormCreate();
    principal_->ConsultaSqlMDFe(v.numLanc, v.serieLanc);
    principal_->EmissorMDFe().Manifestos().Clear();
    try {
      principal_->GerarMDFe(v.numLanc, v.serieLanc, "12345678");
    } catch (const EAbort&) {
      return principal_->mensagem;
    }
    return {};
  }
  // Valid only after a Montar that returned "", since the list is empty otherwise.
  TMDFe& Modelo() { return principal_->EmissorMDFe().Manifestos().Items(0).MDFe; }
  // The built manifest signed and validated by the component with the official schemas.
  std::string AssinadoEValidado() {
    auto& manifestos = principal_->EmissorMDFe().Manifestos();
    manifestos.Assinar();
    try {
      manifestos.Valida();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << manifestos.Items(0).ErroValidacaoCompleto;
    }
    return manifestos.Items(0).XML();
  }

  std::unique_ptr<TInstalacao> inst_;
  std::unique_ptr<TfrmPrincipal> principal_;
};

TEST_F(Construcao300, LeOsDadosDoManifestoEOsPadroesDaEmpresa) {
  Preparar("dados300_completo", "3.00");
  PadroesDaEmpresa();
  // Two notes give the manifest two invoices, so it is not a full load (checked at 607).
  inst_->CriarManifesto("000000040", "001", {"41", "42"});
  Produto("000000040", {{"CEAN", "SEM GTIN"}, {"CIOT", "123456789012"}, {"CIOT_DOC", "11222333000181"}});
  // The document is given with punctuation; the builder has to strip it before the schema
  // validation below accepts it.
  Linha("MDFECONT", {{"CODIGO_MD", "000000040"}, {"SERIE", "001"}, {"XNOME", "CONTRATANTE SA"},
                     {"CNPJCPF", "11.222.333/0001-81"}, {"NRO_CONTR", "C-77"}, {"V_CONTR", "15000.00"}});
  Linha("MDFEPAG", {{"CODIGO_MD", "000000040"}, {"SERIE", "001"}, {"PAG", "1"}, {"XNOME", "CONTRATANTE SA"},
                    {"CNPJCPF", "11222333000181"}, {"V_CONTRATO", "1000.00"}, {"IND_PAG", "1"}, {"V_ADIANT", "200.00"},
                    {"COD_BANCO", "001"}, {"COD_AGENC", "1234"}});
  Linha("MDFEPAGC", {{"CODIGO_MD", "000000040"}, {"SERIE", "001"}, {"PAG", "1"}, {"TP_COMP", "04"},
                     {"V_COMP", "900.00"}});
  Linha("MDFEPAGC", {{"CODIGO_MD", "000000040"}, {"SERIE", "001"}, {"PAG", "1"}, {"TP_COMP", "1"}, {"V_COMP", "100.00"}});
  // The due date is stored as dd/mm/yyyy and comes out as 2027-01-15 in the XML.
  Linha("MDFEPAGP", {{"CODIGO_MD", "000000040"}, {"SERIE", "001"}, {"PAG", "1"}, {"N_PARCELA", "1"},
                     {"D_VENC", "15/01/2027"}, {"V_PARCELA", "800.00"}});
  Linha("MDFEVPED", {{"CODIGO_MD", "000000040"}, {"SERIE", "001"}, {"CNPJ_FORN", "11222333000181"},
                     {"N_COMPRA", "998877"}, {"V_VALEPED", "45.90"}, {"TP_VALEPED", "01"}});
  // Rows of another manifest and of another series stay out.
  Linha("MDFECONT", {{"CODIGO_MD", "000000041"}, {"SERIE", "001"}, {"CNPJCPF", "12345678909"}});
  Linha("MDFESEG", {{"CODIGO_MD", "000000040"}, {"SERIE", "002"}, {"SEG", "1"}, {"XSEG", "OUTRA SERIE"}});

  ASSERT_EQ(Montar("40"), "");
  const TMDFe& M = Modelo();
  EXPECT_EQ(M.prodPred.tpCarga, "05");
  EXPECT_EQ(M.prodPred.xProd, "MÓVEIS DE ESCRITÓRIO");
  EXPECT_FALSE(M.prodPred.temLotacao) << "two invoices are no full load";
  ASSERT_EQ(M.seg.Count(), 1u);
  EXPECT_EQ(M.seg[0].infSeg.xSeg, "SEGURADORA PADRAO") << "no row of its own: the company's default";
  EXPECT_EQ(M.seg[0].nApol, "APOLICE-1");
  ASSERT_EQ(M.rodo.infContratante.Count(), 1u);
  EXPECT_EQ(M.rodo.infContratante[0].infContrato.NroContrato, "C-77");
  ASSERT_EQ(M.rodo.infPag.Count(), 1u);
  EXPECT_EQ(M.rodo.infPag[0].Comp.Count(), 2u);
  EXPECT_EQ(M.rodo.infPag[0].Comp[1].tpComp, "01");
  ASSERT_EQ(M.rodo.infPag[0].infPrazo.Count(), 1u);
  EXPECT_DOUBLE_EQ(M.rodo.infPag[0].infPrazo[0].vParcela, 800.0);
  ASSERT_EQ(M.rodo.valePed.disp.Count(), 1u);
  EXPECT_DOUBLE_EQ(M.rodo.valePed.disp[0].vValePed, 45.90);
  ASSERT_EQ(M.rodo.infCIOT.Count(), 1u);
  EXPECT_EQ(M.infRespTec.xContato, "SUPORTE VK");

  // Each fragment fixes both content and element order, since the schema validation above passed
  // on the same XML.
  const std::string xml = AssinadoEValidado();
  for (const char* parte : {"<prodPred><tpCarga>05</tpCarga><xProd>MÓVEIS DE ESCRITÓRIO</xProd><cEAN>SEM GTIN</cEAN>",
                            "<infSeg><xSeg>SEGURADORA PADRAO</xSeg>", "<infContratante><xNome>CONTRATANTE SA</xNome>",
                            "<infPrazo><nParcela>001</nParcela><dVenc>2027-01-15</dVenc>",
                            "<infBanc><codBanco>001</codBanco><codAgencia>1234</codAgencia></infBanc>",
                            "<infCIOT><CIOT>123456789012</CIOT>", "<infRespTec><CNPJ>11222333000181</CNPJ>"})
    EXPECT_NE(xml.find(parte), std::string::npos) << parte << "\n" << xml;
}

// A program table whose header counts one row more than the file holds (the file was cut short)
// stops the send as a damaged table (exit 4), whichever table it is: read as it is, its last rows
// would be silently missing from the manifest.
TEST_F(Construcao300, TabelaPropriaCortadaParaOEnvio) {
  // First a complete manifest is built from all eight program tables plus the company defaults.
  // Then each table in turn is damaged on its own and restored.
  Preparar("dados300_cortada", "3.00");
  PadroesDaEmpresa();
  inst_->CriarManifesto("000000090", "001", {"91", "92"});
  Produto("000000090");
  const TLinha chave = {{"CODIGO_MD", "000000090"}, {"SERIE", "001"}};
  // Prepends the manifest's key columns (number and series) to the given fields.
  const auto mais = [&](TLinha l) {
    l.insert(l.begin(), chave.begin(), chave.end());
    return l;
  };
  Linha("MDFECONT", mais({{"XNOME", "CONTRATANTE SA"}, {"CNPJCPF", "11222333000181"}}));
  Linha("MDFECONT", mais({{"XNOME", "OUTRO CONTRATANTE"}, {"CNPJCPF", "12345678909"}}));
  Linha("MDFEPAG", mais({{"PAG", "1"}, {"XNOME", "CONTRATANTE SA"}, {"CNPJCPF", "11222333000181"},
                         {"V_CONTRATO", "1000.00"}, {"IND_PAG", "1"}, {"COD_BANCO", "001"}, {"COD_AGENC", "1234"}}));
  Linha("MDFEPAGC", mais({{"PAG", "1"}, {"TP_COMP", "04"}, {"V_COMP", "1000.00"}}));
  Linha("MDFEPAGP", mais({{"PAG", "1"}, {"N_PARCELA", "1"}, {"D_VENC", "15/01/2027"}, {"V_PARCELA", "1000.00"}}));
  Linha("MDFESEG", mais({{"SEG", "1"}, {"RESP_SEG", "1"}, {"XSEG", "SEGURADORA"}, {"CNPJ_SEG", "11222333000181"},
                         {"N_APOL", "APOLICE-2"}}));
  Linha("MDFEAVER", mais({{"SEG", "1"}, {"N_AVER", "AVERBACAO-1"}}));
  Linha("MDFEVPED", mais({{"CNPJ_FORN", "11222333000181"}, {"N_COMPRA", "998877"}, {"V_VALEPED", "45.90"},
                          {"TP_VALEPED", "01"}}));
  ASSERT_EQ(Montar("90"), "") << "whole, the tables build the manifest";

  for (const char* tabela : {"MDFE300", "MDFECONT", "MDFEPAG", "MDFEPAGC", "MDFEPAGP", "MDFESEG", "MDFEAVER",
                             "MDFEVPED", "MDFEEMP"}) {
    SCOPED_TRACE(tabela);
    const fs::path arquivo = ArquivoDaTabela(inst_->PastaFirma(), tabela);
    const std::string original = LerArquivo(arquivo);
    std::string cortado = original;
    uint32_t conta = 0;
    // Reads the header's 4-byte little-endian record count at offset 4. For example bytes 02 00 00
    // 00 give conta 2.
    for (int i = 3; i >= 0; --i) conta = (conta << 8) | static_cast<unsigned char>(cortado[4 + i]);
    // A count of 0 would leave nothing to cut, so every listed table must hold at least one row
    // here.
    ASSERT_GT(conta, 0u);
    // Writes conta + 1 back into the same 4 bytes. The header then promises one row more than the
    // file holds, and the message must report both numbers, for example 3 against 2.
    for (int i = 0; i < 4; ++i) cortado[4 + i] = static_cast<char>(((conta + 1) >> (8 * i)) & 0xFF);
    GravarArquivoAtomico(arquivo, cortado);

    std::ostringstream saida, erros;
    TAmbienteExecucao amb;
    amb.diretorioEXE = inst_->DiretorioEXE();
    amb.drive = inst_->Raiz().string();
    amb.saida = &saida;
    amb.erros = &erros;
    // Runs the whole program on the same manifest, so the check covers the start-up as well as the
    // build. The damaged table must end it with the configuration exit code.
    const int codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), "4", "90", "1"}, amb);
    EXPECT_EQ(codigo, csConfiguracao) << saida.str() << erros.str();
    EXPECT_NE(saida.str().find("Tabela " + arquivo.filename().string() + " danificada: o cabeçalho indica " +
                               std::to_string(conta + 1) + " registros, mas o arquivo contém " + std::to_string(conta)),
              std::string::npos)
        << saida.str() << erros.str();
    // Restores the table so that the next iteration has only its own table damaged.
    GravarArquivoAtomico(arquivo, original);
  }
}

TEST_F(Construcao300, SeguroDoManifestoPrevaleceSobreOPadrao) {
  Preparar("dados300_seguro", "3.00");
  PadroesDaEmpresa();
  inst_->CriarManifesto("000000050", "001", {"51", "52"});
  Produto("000000050");
  // A manifest row with RESP_SEG 2 and an 11-digit RESP_DOC overrides the company default. The
  // document must come out as a CPF element inside infResp.
  Linha("MDFESEG", {{"CODIGO_MD", "000000050"}, {"SERIE", "001"}, {"SEG", "1"}, {"RESP_SEG", "2"},
                    {"RESP_DOC", "12345678909"}, {"XSEG", "SEGURADORA DA VIAGEM"}, {"CNPJ_SEG", "11222333000181"},
                    {"N_APOL", "AP-9"}});
  Linha("MDFEAVER", {{"CODIGO_MD", "000000050"}, {"SERIE", "001"}, {"SEG", "1"}, {"N_AVER", "AV-1"}});
  Linha("MDFEAVER", {{"CODIGO_MD", "000000050"}, {"SERIE", "001"}, {"SEG", "1"}, {"N_AVER", "AV-2"}});
  // Endorsements are tied to their insurance by SEG: the row of SEG 2 must not reach insurance 1,
  // so only AV-1 and AV-2 appear, in insertion order.
  Linha("MDFEAVER", {{"CODIGO_MD", "000000050"}, {"SERIE", "001"}, {"SEG", "2"}, {"N_AVER", "DE-OUTRO-SEGURO"}});
  ASSERT_EQ(Montar("50"), "");
  const std::string xml = AssinadoEValidado();
  EXPECT_NE(xml.find("<seg><infResp><respSeg>2</respSeg><CPF>12345678909</CPF></infResp><infSeg><xSeg>SEGURADORA DA "
                     "VIAGEM</xSeg><CNPJ>11222333000181</CNPJ></infSeg><nApol>AP-9</nApol><nAver>AV-1</nAver>"
                     "<nAver>AV-2</nAver></seg><prodPred>"),
            std::string::npos)
      << xml;
}

// One note with TP_TRANSP 1 makes this a full load. The loading CEP is given with a hyphen and
// written as 8 digits. The unloading place has coordinates instead of a CEP. The payment's
// components are linked by PAG "7", not by position.
TEST_F(Construcao300, CargaLotacaoLevaNCMELocais) {
  Preparar("dados300_lotacao", "3.00");
  PadroesDaEmpresa();
  inst_->CriarManifesto("000000060", "001", {"61"});
  Produto("000000060", {{"TP_TRANSP", "1"}, {"CEP_CAR", "01310-100"}, {"LAT_DES", "-19.919052"},
                        {"LON_DES", "-43.938669"}});
  Linha("MDFEPAG", {{"CODIGO_MD", "000000060"}, {"SERIE", "001"}, {"PAG", "7"}, {"CNPJCPF", "11222333000181"},
                    {"V_CONTRATO", "500.00"}, {"IND_PAG", "0"}, {"PIX", "+5511999998888"}});
  Linha("MDFEPAGC", {{"CODIGO_MD", "000000060"}, {"SERIE", "001"}, {"PAG", "7"}, {"TP_COMP", "04"},
                     {"V_COMP", "500.00"}});
  ASSERT_EQ(Montar("60"), "");
  EXPECT_EQ(Modelo().Ide.tpTransp, 1);
  const std::string xml = AssinadoEValidado();
  EXPECT_NE(xml.find("<NCM>94036000</NCM><infLotacao><infLocalCarrega><CEP>01310100</CEP></infLocalCarrega>"
                     "<infLocalDescarrega><latitude>-19.919052</latitude><longitude>-43.938669</longitude>"
                     "</infLocalDescarrega></infLotacao></prodPred>"),
            std::string::npos)
      << xml;
}

// The data the builder reads, missing: the rule's message and nothing built.
struct CasoFalta {
  const char* nome;
  bool produto, padroes, pagamento;
  const char* mensagem;
};
VK_IMPRIME_CASO(CasoFalta, nome)

class FaltaDados300 : public Construcao300, public ::testing::WithParamInterface<CasoFalta> {};

// Each case leaves out one input and expects the same rule message the model cases produce,
// returned through EAbort.
TEST_P(FaltaDados300, ParaAMontagem) {
  const auto& c = GetParam();
  Preparar(std::string("dados300_falta_") + c.nome, "3.00");
  if (c.padroes) PadroesDaEmpresa();
  inst_->CriarManifesto("000000070", "001", {"71"});
  // TP_TRANSP 1 with a single note makes the manifest a full load, which is what makes the NCM and
  // the payment required. Without a product the row still has a type and a name, so only the NCM
  // is missing.
  if (c.produto) Produto("000000070", {{"TP_TRANSP", "1"}, {"CEP_CAR", "01310100"}, {"CEP_DES", "30130000"}});
  else Linha("MDFE300", {{"CODIGO_MD", "000000070"}, {"SERIE", "001"}, {"TP_TRANSP", "1"}, {"TP_CARGA", "05"},
                         {"XPROD", "MOVEIS"}});
  if (c.pagamento) {
    Linha("MDFEPAG", {{"CODIGO_MD", "000000070"}, {"SERIE", "001"}, {"PAG", "1"}, {"CNPJCPF", "11222333000181"},
                      {"V_CONTRATO", "500.00"}, {"PIX", "+5511999998888"}});
    Linha("MDFEPAGC", {{"CODIGO_MD", "000000070"}, {"SERIE", "001"}, {"PAG", "1"}, {"TP_COMP", "04"},
                       {"V_COMP", "500.00"}});
  }
  const std::string msg = Montar("70");
  EXPECT_NE(msg.find(c.mensagem), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, FaltaDados300,
    ::testing::Values(CasoFalta{"ncm", false, true, true, kNCM}, CasoFalta{"seguro", true, false, true, kSeguro},
                      CasoFalta{"pagamento", true, true, false, kPagamento}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Construcao300, ValorIlegivelNaTabelaPropriaParaAMontagem) {
  Preparar("dados300_ilegivel", "3.00");
  PadroesDaEmpresa();
  inst_->CriarManifesto("000000080", "001", {"81", "82"});
  Produto("000000080");
  // The vale-pedágio row is written without V_VALEPED; its bytes are replaced below.
  Linha("MDFEVPED", {{"CODIGO_MD", "000000080"}, {"SERIE", "001"}, {"CNPJ_FORN", "11222333000181"}});
  // A value typed into the file by another program.
  {
    // Writes the raw record directly, bypassing the typed field setters, so the numeric field can
    // hold text no setter would accept.
    store::TTabela t(inst_->PastaFirma().string(), "MDFEVPED", TCodePage::cp850);
    t.Open();
    t.First();
    const uint32_t recno = t.RecNo();
    const auto& campo = t.Estrutura()[static_cast<std::size_t>(t.Arquivo().IndiceCampo("V_VALEPED"))];
    std::vector<char> reg(t.Arquivo().TamRegistro());
    t.Arquivo().LeRegistro(recno, reg.data());
    // Blanks the whole field first, then puts "abc" at its start, as a fixed-width record would
    // hold text typed by hand.
    std::fill_n(reg.begin() + campo.deslocamento, campo.tamanho, ' ');
    std::copy_n("abc", 3, reg.begin() + campo.deslocamento);
    t.Arquivo().GravaRegistro(recno, reg.data());
  }
  // The builder must stop, naming the field, the table and the value it could not read.
  EXPECT_NE(Montar("80").find("Valor inválido no campo V_VALEPED de MDFEVPED: 'abc'"), std::string::npos);
}

// ---------------------------------------------------------------- the vehicle owner, both layouts

struct CasoProprietario {
  // One owner row. When monta is false the build must stop and parte must appear in the message;
  // when it is true parte must appear in the signed and validated XML.
  const char* nome;
  const char* insc;    // SIESTTRA.INSC_TRA
  const char* tpRod;   // SIESTTRA.TPROD_TRA
  const char* parte;   // in the document when it is built; in the message when it is not
  bool monta;
};
VK_IMPRIME_CASO(CasoProprietario, nome)

class Proprietario : public Construcao300,
                     public ::testing::WithParamInterface<std::tuple<CasoProprietario, const char*>> {};

TEST_P(Proprietario, EscreveOQueOSchemaAceitaOuParaNomeandoOCampo) {
  // Each owner case runs under layouts 1.00 and 3.00. The installation name gets a _100 or _300
  // suffix so that the two runs do not share a folder.
  const auto& [c, versao] = GetParam();
  Preparar(std::string("dados300_prop_") + c.nome + (versao[0] == '1' ? "_100" : "_300"), versao);
  // Replaces the company's vehicle table with one whose TPROD_TRA is numeric with 2 digits, so a
  // blank or an out-of-range number can be stored in it.
  fs::remove(inst_->PastaFirma() / "SIESTTRA.DBF");
  inst_->CriarTabela("SIESTTRA", {{"CODIGO_TRA", 'C', 6}, {"PLACA_TRA", 'C', 8}, {"TP_UN_TRA", 'C', 1},
                                  {"CGC_TRA", 'C', 14}, {"INSC_TRA", 'C', 14}, {"RNTRC", 'C', 8},
                                  {"NOME_TRA", 'C', 60}, {"ESTADO_TRA", 'C', 2}, {"TPROD_TRA", 'N', 2}},
                     TCodePage::cp1252);
  inst_->Acrescentar("SIESTTRA", {{"CODIGO_TRA", "000001"}, {"PLACA_TRA", "ABC-1234"}, {"CGC_TRA", "98765432000198"},
                                  {"INSC_TRA", c.insc}, {"RNTRC", "12345678"}, {"NOME_TRA", "DONO DO VEICULO"},
                                  {"ESTADO_TRA", "PR"}, {"TPROD_TRA", c.tpRod}},
                     TCodePage::cp1252);
  inst_->CriarManifesto("000000090", "001", {"91", "92"});
  inst_->PreencherDados300("000000090", "001");
  const std::string msg = Montar("90");
  // A refused value has to stop the build before any XML exists, so only the message is checked.
  if (!c.monta) {
    EXPECT_NE(msg.find(c.parte), std::string::npos) << msg;
    return;
  }
  ASSERT_EQ(msg, "");
  const std::string xml = AssinadoEValidado();
  EXPECT_NE(xml.find(c.parte), std::string::npos) << xml;
}

// Combine runs all eight owner cases under both layouts, 16 tests. "Isento" comes out in upper
// case, a dotted IE keeps only its digits, a blank wheel type becomes 01, and 0, 7 or letters in
// the IE stop the build.
INSTANTIATE_TEST_SUITE_P(
    Casos, Proprietario,
    ::testing::Combine(
        ::testing::Values(
            CasoProprietario{"sem_ie", "", "1", "<xNome>DONO DO VEICULO</xNome><tpProp>2</tpProp></prop>", true},
            CasoProprietario{"isento_minusculo", "Isento", "1", "<IE>ISENTO</IE><UF>PR</UF>", true},
            CasoProprietario{"ie_pontuada", "111.222.333-44", "2", "<IE>11122233344</IE><UF>PR</UF>", true},
            CasoProprietario{"rodado_em_branco", "ISENTO", "", "<tpRod>01</tpRod>", true},
            CasoProprietario{"rodado_dois", "ISENTO", "2", "<tpRod>02</tpRod>", true},
            CasoProprietario{"rodado_zero", "ISENTO", "0", "Valor inválido no campo TPROD_TRA de SIESTTRA (placa ABC-1234): '0'",
                             false},
            CasoProprietario{"rodado_sete", "ISENTO", "7", "campo TPROD_TRA", false},
            CasoProprietario{"ie_com_letras", "EM ANDAMENTO", "1",
                             "Inscrição estadual inválida no campo INSC_TRA de SIESTTRA (placa ABC-1234): 'EM ANDAMENTO'",
                             false}),
        ::testing::Values("1.00", "3.00")),
    [](const auto& info) {
      // Must match the suffix rule used for the folder name in the test body.
      return std::string(std::get<0>(info.param).nome) + (std::get<1>(info.param)[0] == '1' ? "_100" : "_300");
    });


// The whole program at layout 1.00: a vehicle whose wheel type the schema refuses stops action 4
// before the authorizer hears of it, and the manifest stays pending.
TEST(ProprietarioNoEnvio, RodadoZeroParaAAcao4SemEnviar) {
  // Needs the local authorizer process; without it the test is skipped, not failed.
  if (!AutorizadorDisponivel()) GTEST_SKIP() << "mdfe-autorizador não foi compilado";
  TAutorizador autorizador;
  TInstalacao inst("dados300_envio_rodado");
  inst.CriarEmpresa();
  inst.EscreverIni(autorizador.Host());
  fs::remove(inst.PastaFirma() / "SIESTTRA.DBF");
  inst.CriarTabela("SIESTTRA", {{"CODIGO_TRA", 'C', 6}, {"PLACA_TRA", 'C', 8}, {"TP_UN_TRA", 'C', 1},
                                {"CGC_TRA", 'C', 14}, {"INSC_TRA", 'C', 14}, {"RNTRC", 'C', 8},
                                {"NOME_TRA", 'C', 60}, {"ESTADO_TRA", 'C', 2}, {"TPROD_TRA", 'N', 2}},
                   TCodePage::cp1252);
  // TPROD_TRA 0 is the value the owner cases show being refused, here reached through the whole
  // program instead of the builder alone.
  inst.Acrescentar("SIESTTRA", {{"CODIGO_TRA", "000001"}, {"PLACA_TRA", "ABC-1234"}, {"CGC_TRA", "11222333000181"},
                                {"INSC_TRA", "111222333444"}, {"RNTRC", "12345678"}, {"NOME_TRA", "EMPRESA TESTE LTDA"},
                                {"ESTADO_TRA", "SP"}, {"TPROD_TRA", "0"}},
                   TCodePage::cp1252);
  inst.CriarManifesto("000000095", "001", {"95"});
  std::ostringstream saida, erros;
  TAmbienteExecucao amb;
  amb.diretorioEXE = inst.DiretorioEXE();
  amb.drive = inst.Raiz().string();
  amb.saida = &saida;
  amb.erros = &erros;
  const int codigo = ExecutarPrograma({TInstalacao::DiretorioFirmaERP(), "4", "95", "1"}, amb);
  const std::string tudo = saida.str() + erros.str();
  // The run ends with the state exit code, not the configuration or command-line one.
  EXPECT_EQ(codigo, csEstado) << tudo;
  EXPECT_NE(tudo.find("Valor inválido no campo TPROD_TRA de SIESTTRA (placa ABC-1234): '0'"), std::string::npos) << tudo;
  // Requests and signed documents are saved in MDFe/XML before they go: there is none.
  std::error_code erro;
  // The error_code overload keeps is_empty from throwing. The || lets a folder that was never
  // created count as empty.
  EXPECT_TRUE(!fs::exists(inst.PastaXML()) || fs::is_empty(inst.PastaXML(), erro)) << "nothing went to the authorizer";
  // The manifest stays pending ("P") and no register row is written.
  EXPECT_EQ(inst.Ler("SIMDFE", "CODIGO_MD;SERIE", {"000000095", "001"}, "STATUS"), "P");
  EXPECT_EQ(inst.ContarLinhas("SIMDFEREG"), 0u);
}

// ---------------------------------------------------------------- the generator's demo manifests

#ifdef VKMDFE_COM_GERADOR
TEST_F(Construcao300, ManifestosDoGeradorMontamEValidam) {
  // The generator writes a whole company folder, with 4 manifests of 3 notes each and 2 CT-e, and
  // Preparar is not used. conformeEmitente asks for data that matches the issuer.
  inst_ = std::make_unique<TInstalacao>("dados300_gerador");
  gerador::TOpcoesGerador o;
  o.pastaFirma = inst_->PastaFirma().string();
  o.pastaSistema = (inst_->Raiz() / "SIS").string();
  o.notas = 20;
  o.conhecimentos = 2;
  o.clientes = 5;
  o.manifestos = 4;
  o.notasPorManifesto = 3;
  o.conformeEmitente = true;
  gerador::GeraPastaEmpresa(o);
  inst_->EscreverIni("127.0.0.1:1", "5A0E0001", "[MDFE]\r\nVersao=3.00\r\n");
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE("manifesto " + std::to_string(n));
    ASSERT_EQ(Montar(std::to_string(n)), "");
    // Manifests 1 and 2 are expected to be full loads, and 3 and 4 not.
    const bool lotacao = CargaLotacao(Modelo());
    EXPECT_EQ(lotacao, n <= 2) << "a carrier's manifest of one CT-e is a full load";
    const std::string xml = AssinadoEValidado();
    EXPECT_NE(xml.find("<seg><infResp><respSeg>1</respSeg></infResp><infSeg><xSeg>Seguradora Brasil de Cargas</xSeg>"),
              std::string::npos)
        << xml;
    // infLotacao and infPag appear in the XML exactly when the model is a full load: both are
    // required there, and the generator adds neither otherwise.
    EXPECT_EQ(xml.find("<infLotacao>") != std::string::npos, lotacao);
    EXPECT_EQ(xml.find("<infPag>") != std::string::npos, lotacao);
  }
}

// Every value of `campo` in the document, in order.
std::vector<std::string> Valores(const std::string& xml, const std::string& campo) {
  std::vector<std::string> r;
  const std::string abre = "<" + campo + ">", fecha = "</" + campo + ">";
  for (size_t p = xml.find(abre); p != std::string::npos; p = xml.find(abre, p + 1)) {
    const size_t ini = p + abre.size();
    r.push_back(xml.substr(ini, xml.find(fecha, ini) - ini));
  }
  return r;
}

// Modulo-11 check digits of a CPF (11 digits) or CNPJ (14), computed here on their own.
bool DigitosConferem(const std::string& numero) {
  // Lengths other than 11 or 14 fail, and so do numbers with every digit equal, even though their
  // check digits would add up.
  if (numero.size() != 11 && numero.size() != 14) return false;
  if (numero.find_first_not_of(numero[0]) == std::string::npos) return false;
  // Two passes: tamanho is the count of digits weighted, first size-2 and then size-1, and
  // numero[tamanho] is the digit checked.
  for (size_t tamanho = numero.size() - 2; tamanho < numero.size(); ++tamanho) {
    int soma = 0;
    for (size_t i = 0; i < tamanho; ++i) {
      // CPF weights fall from tamanho+1 down to 2. CNPJ weights cycle 5,4,3,2,9,…,2 for the first
      // digit, for example (11 % 8) + 2 = 5 at i 0. For "12345678909" the first sum is 210, 210 %
      // 11 = 1, so the digit must be 0. The second sum is 255, remainder 2, so the digit must be
      // 11 - 2 = 9.
      const int peso = numero.size() == 11 ? static_cast<int>(tamanho + 1 - i) : static_cast<int>((tamanho - 1 - i) % 8 + 2);
      soma += (numero[i] - '0') * peso;
    }
    const int resto = soma % 11;
    if (numero[tamanho] - '0' != (resto < 2 ? 0 : 11 - resto)) return false;
  }
  return true;
}

// The generator's manifests, as the program builds them, pass the authorizer's content rules
// (places inside their states, no route needed) and carry the keys, plates, RNTRC and CPF/CNPJ the
// program checks before sending; for companies of several states, with and without CT-e. The issue
// time is the program's clock, not the generator's data: it is judged a day ahead.
TEST_F(Construcao300, ManifestosDoGeradorPassamNasRegrasDoAutorizador) {
  // Companies in several states with different seeds, with and without CT-e, so that the generated
  // places and keys vary.
  const struct {
    const char* uf;
    unsigned semente;
    bool emiteCTe;
  } casos[] = {{"SP", 1, true}, {"SP", 3, false}, {"AM", 2, true}, {"CE", 4, false}, {"DF", 5, true}, {"RS", 6, true}};
  for (const auto& c : casos) {
    inst_ = std::make_unique<TInstalacao>(std::string("gerador_regras_") + c.uf);
    gerador::TOpcoesGerador o;
    o.pastaFirma = inst_->PastaFirma().string();
    o.pastaSistema = (inst_->Raiz() / "SIS").string();
    o.uf = c.uf;
    o.semente = c.semente;
    o.emiteCTe = c.emiteCTe;
    o.notas = 30;
    o.conhecimentos = 2;
    o.clientes = 40;
    o.manifestos = 4;
    o.conformeEmitente = true;
    gerador::GeraPastaEmpresa(o);
    inst_->EscreverIni("127.0.0.1:1", "5A0E0001", "[MDFE]\r\nVersao=3.00\r\n");
    for (int n = 1; n <= o.manifestos; ++n) {
      SCOPED_TRACE(std::string(c.uf) + " semente " + std::to_string(c.semente) + " manifesto " + std::to_string(n));
      ASSERT_EQ(Montar(std::to_string(n)), "");
      const std::string xml = AssinadoEValidado();
      autorizador::TDocXml doc = autorizador::LerXml(xml);
      ASSERT_TRUE(doc);
      xmlNode* inf = autorizador::Descendente(xmlDocGetRootElement(doc.get()), "infMDFe");
      // The content rules judge the issue time against "now" plus one day. The program stamps its
      // own clock when building, so a run near midnight or a small clock gap is still accepted.
      const auto recusa = autorizador::ConferirConteudo(inf, "3.00", std::time(nullptr) + 24 * 60 * 60);
      // gtest evaluates the streamed message only when the check fails, and that happens only when
      // recusa holds a value, so the dereference is reached only then.
      EXPECT_FALSE(recusa.has_value()) << recusa->cStat << " " << recusa->xMotivo << "\n" << xml;
      EXPECT_EQ(Valores(xml, "UFIni"), std::vector<std::string>{c.uf});
      std::vector<std::string> chaves = Valores(xml, "chNFe");
      for (const std::string& ch : Valores(xml, "chCTe")) chaves.push_back(ch);
      EXPECT_FALSE(chaves.empty());
      for (const std::string& ch : chaves) {
        EXPECT_TRUE(autorizador::ChaveValida(ch)) << ch;
        // Every key must carry 55 or 57 in the two characters at offset 20.
        EXPECT_TRUE(ch.substr(20, 2) == "55" || ch.substr(20, 2) == "57") << ch;
        // Every key must start with the numeric state code that CodigoIbgeUF gives for the
        // company's state.
        EXPECT_EQ(std::to_string(autorizador::CodigoIbgeUF(c.uf)), ch.substr(0, 2)) << ch;
      }
      // Seven characters: three capitals, a digit, a letter or digit, and two digits, so both
      // plate patterns this allows are accepted.
      for (const std::string& placa : Valores(xml, "placa"))
        EXPECT_TRUE(placa.size() == 7 && std::isupper(placa[0]) && std::isupper(placa[1]) && std::isupper(placa[2]) &&
                    std::isdigit(placa[3]) && std::isalnum(placa[4]) && std::isdigit(placa[5]) && std::isdigit(placa[6]))
            << placa;
      for (const std::string& rntrc : Valores(xml, "RNTRC"))
        EXPECT_TRUE(rntrc.size() == 8 && rntrc.find_first_not_of("0123456789") == std::string::npos) << rntrc;
      // Every CPF and CNPJ in the document, including the issuer's, must pass the check-digit test
      // computed in this file.
      std::vector<std::string> documentos = Valores(xml, "CPF");
      for (const std::string& cnpj : Valores(xml, "CNPJ")) documentos.push_back(cnpj);
      for (const std::string& d : documentos) EXPECT_TRUE(DigitosConferem(d)) << d;
    }
  }
}
#endif

}  // namespace
