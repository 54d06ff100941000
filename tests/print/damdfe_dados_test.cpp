// The DAMDFE data sets filled from a document model.
#include <gtest/gtest.h>

#include "print/damdfe_dados.h"
#include "amostra_mdfe.h"
#include "tests/nome_caso.h"

namespace vk {
namespace {

using relatorio::TDadosRelatorio;

// Returns a marker instead of throwing when the set is missing or the cell holds another type, so
// the mismatch shows in the EXPECT_EQ message.
std::string Texto(const TDadosRelatorio& d, const char* conjunto, const char* campo, std::size_t linha = 0) {
  const auto* c = d.Procurar(conjunto);
  if (!c) return "<sem conjunto>";
  const auto& v = c->Valor(linha, campo);
  if (auto p = std::get_if<std::string>(&v)) return *p;
  return "<não é texto>";
}

std::int64_t Inteiro(const TDadosRelatorio& d, const char* conjunto, const char* campo) {
  // std::get throws std::bad_variant_access if the cell is not an integer, which fails the test.
  return std::get<std::int64_t>(d.Procurar(conjunto)->Valor(0, campo));
}

// Each test starts from the base sample, edits m_ or opcoes_, then calls Carregar, which fills a
// fresh TDadosRelatorio each time.
class DadosDAMDFe : public ::testing::Test {
 protected:
  void SetUp() override { teste::PreencherAmostra(m_); }
  TDadosRelatorio Carregar() {
    TDadosRelatorio d;
    CarregarDadosDAMDFe(m_, opcoes_, d);
    return d;
  }
  TMDFe m_;
  TOpcoesDadosDAMDFe opcoes_;
};

// Pins the names and order of the data sets and of the fields of two of them.
TEST_F(DadosDAMDFe, ConjuntosEOrdemDosCampos) {
  const auto d = Carregar();
  std::vector<std::string> nomes;
  for (const auto& c : d.Conjuntos()) nomes.push_back(c->Nome());
  EXPECT_EQ(nomes, (std::vector<std::string>{"Parametros", "Identificacao", "Emitente", "Documentos", "ModalRodo",
                                             "ModalRodoLinhas", "ModalAereo", "ModalAqua", "ModalFerrov",
                                             "ModalFerrovVagoes", "Lacres", "Seguros", "Contratantes", "ValesPedagio",
                                             "Pagamentos"}));
  std::vector<std::string> campos;
  for (const auto& f : d.Procurar("Identificacao")->Campos()) campos.push_back(f.nome);
  EXPECT_EQ(campos, (std::vector<std::string>{"Id", "Chave", "Protocolo", "tpAmb", "tpEmit", "Modelo", "serie", "nMDF",
                                              "modal", "dhEmi", "tpEmis", "UFIni", "UFFim", "OBS", "qCTe", "qCT", "qNFe",
                                              "qNF", "qMDFe", "qCarga", "cUnid", "vCarga", "QRCode", "tpCarga", "xProd",
                                              "NCM", "cEAN"}));
  campos.clear();
  for (const auto& f : d.Procurar("ModalRodo")->Campos()) campos.push_back(f.nome);
  EXPECT_EQ(campos, (std::vector<std::string>{"RNTRC", "CIOT", "CNPJForn", "CNPJPg", "nCompra", "placa", "RNTRCProp",
                                              "xNome", "CPF"}));
}

// Row i: the i-th vehicle (tractor, then trailers) beside the i-th driver, whichever list is longer.
TEST_F(DadosDAMDFe, VeiculosECondutoresLinhaALinha) {
  // The sample already has one trailer, so this adds a second: three vehicles (tractor plus two
  // trailers) against two drivers.
  m_.rodo.veicReboque.Add().placa = "RBQ2B34";
  m_.rodo.veicReboque[1].prop.RNTRC = "55667788";
  auto d = Carregar();
  const auto* c = d.Procurar("ModalRodoLinhas");
  ASSERT_EQ(c->Linhas(), 3u);
  const std::vector<std::vector<std::string>> esperado = {{"ABC1D23", "87654321", "123.456.789-09", "JOÃO DA SILVA"},
                                                          {"XYZ9K87", "11223344", "987.654.321-00", "MARIA APARECIDA SOUZA"},
                                                          {"RBQ2B34", "55667788", "", ""}};
  for (std::size_t i = 0; i < esperado.size(); ++i) {
    std::vector<std::string> linha;
    for (const char* campo : {"placa", "RNTRCProp", "CPF", "xNome"}) {
      const auto& v = c->Valor(i, campo);
      // Cells that hold no string are read as "".
      linha.push_back(std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "");
    }
    EXPECT_EQ(linha, esperado[i]) << i;
  }
  m_.rodo.veicReboque.Clear();
  // One vehicle and four drivers (two copied from driver 0) give four rows: the longer list
  // decides the count.
  for (int i = 0; i < 2; ++i) m_.rodo.veicTracao.condutor.Add() = m_.rodo.veicTracao.condutor[0];
  d = Carregar();
  EXPECT_EQ(d.Procurar("ModalRodoLinhas")->Linhas(), 4u);
  m_.Ide.modal = moAereo;
  d = Carregar();
  // Outside the road modal, the lines set has no rows.
  EXPECT_EQ(d.Procurar("ModalRodoLinhas")->Linhas(), 0u);
}

TEST_F(DadosDAMDFe, UnidadeDoPesoEValorDaCarga) {
  // Each unit comes out as its acronym text; vCarga stays a double.
  const std::pair<UnidMed, const char*> casos[] = {{uKG, "KG"}, {uTON, "TON"}};
  for (const auto& [unidade, sigla] : casos) {
    m_.tot.cUnid = unidade;
    m_.tot.vCarga = 1234567.89;
    const auto d = Carregar();
    EXPECT_EQ(Texto(d, "Identificacao", "cUnid"), sigla);
    EXPECT_DOUBLE_EQ(std::get<double>(d.Procurar("Identificacao")->Valor(0, "vCarga")), 1234567.89);
  }
}

TEST_F(DadosDAMDFe, IdentificacaoEEmitente) {
  const auto d = Carregar();
  EXPECT_EQ(Texto(d, "Identificacao", "Id"), teste::kChaveAmostra);
  // The 44-digit key printed in eleven groups of four.
  EXPECT_EQ(Texto(d, "Identificacao", "Chave"), "3524 1212 3456 7800 0195 5800 1000 0001 2311 2345 6785");
  EXPECT_EQ(Texto(d, "Identificacao", "serie"), "001");
  // These fields hold int64 numeric codes, not text.
  EXPECT_EQ(Inteiro(d, "Identificacao", "nMDF"), 123);
  EXPECT_EQ(Inteiro(d, "Identificacao", "tpAmb"), 1);
  EXPECT_EQ(Inteiro(d, "Identificacao", "modal"), 1);
  EXPECT_EQ(Inteiro(d, "Identificacao", "tpEmis"), 1);
  EXPECT_EQ(Inteiro(d, "Identificacao", "qNFe"), 6);
  EXPECT_DOUBLE_EQ(std::get<double>(d.Procurar("Identificacao")->Valor(0, "qCarga")), 12345.678);
  // CNPJ and CEP come out formatted; the municipality code stays plain digits.
  EXPECT_EQ(Texto(d, "Emitente", "CNPJ"), "12.345.678/0001-95");
  EXPECT_EQ(Texto(d, "Emitente", "xMun"), "SAO JOSE DOS CAMPOS");
  EXPECT_EQ(Texto(d, "Emitente", "CEP"), "12245-000");
  EXPECT_EQ(Texto(d, "Emitente", "CMun"), "3549904");
  EXPECT_EQ(Texto(d, "Parametros", "Versao"), "1.00");
  EXPECT_EQ(Texto(d, "Parametros", "Sistema"), kSistemaPadraoDAMDFe);
  // An empty user stays empty. A set one gets a " - " prefix, as ParametrosDasOpcoes shows.
  EXPECT_EQ(Texto(d, "Parametros", "Usuario"), "");
  // CANCELADO is a report variable, not a data set field; it is false unless the options mark the
  // manifest cancelled.
  const auto* cancelado = d.Variavel("CANCELADO");
  ASSERT_NE(cancelado, nullptr);
  EXPECT_FALSE(std::get<bool>(*cancelado));
}

TEST_F(DadosDAMDFe, DocumentosPorMunicipioEmOrdemDeTipo) {
  m_.infDoc.infMunDescarga[0].infCT.Add();
  // Indexed at 0 right after Add, so this municipality had no paper CT before.
  auto& ct = m_.infDoc.infMunDescarga[0].infCT[0];
  ct.serie = 2;
  ct.nCT = "789";
  auto& nf = m_.infDoc.infMunDescarga[1].infNF.Add();
  nf.CNPJ = "11222333000181";
  nf.serie = 1;
  nf.nNF = 55;
  m_.infDoc.infMunDescarga[1].infMDFeTransp.Add().chMDFe = teste::kChaveAmostra;
  const auto d = Carregar();
  const auto* c = d.Procurar("Documentos");
  std::vector<std::string> tipos;
  for (std::size_t i = 0; i < c->Linhas(); ++i) tipos.push_back(std::get<std::string>(c->Valor(i, "Tipo")));
  // Ten rows. Within each municipality they follow type order: CTe, CT, NFe, NF, then MDF-e.
  EXPECT_EQ(tipos, (std::vector<std::string>{"CTe", "CT", "NFe", "NFe", "NFe", "NFe", "NFe", "NFe", "NF", "MDF-e"}));
  // An electronic key is split into its parts with separators.
  EXPECT_EQ(Texto(d, "Documentos", "Chave", 0), "35-24/12-12.345.678/0001-95-57-001-000.000.456-1-00.000.456-7");
  // A paper CT with no CNPJ of its own shows the issuer's formatted CNPJ, blanks, then
  // series-number (2-789). The paper NF at row 8 shows its own CNPJ the same way.
  EXPECT_EQ(Texto(d, "Documentos", "Chave", 1), "12.345.678/0001-95        2-789");
  EXPECT_EQ(Texto(d, "Documentos", "Chave", 8), "11.222.333/0001-81        1-55");
}

TEST_F(DadosDAMDFe, ModalRodoviarioComDoisCondutoresEReboque) {
  const auto d = Carregar();
  EXPECT_EQ(Texto(d, "ModalRodo", "RNTRC"), "12345678");
  // The road set holds one row; list values are joined with "\r\n". Plates and owner RNTRCs have
  // no trailing separator, while drivers, supplier CNPJ and purchase number end with one.
  EXPECT_EQ(Texto(d, "ModalRodo", "placa"), "ABC1D23\r\nXYZ9K87");
  EXPECT_EQ(Texto(d, "ModalRodo", "RNTRCProp"), "87654321\r\n11223344");
  EXPECT_EQ(Texto(d, "ModalRodo", "CPF"), "123.456.789-09\r\n987.654.321-00\r\n");
  EXPECT_EQ(Texto(d, "ModalRodo", "xNome"), "JOÃO DA SILVA\r\nMARIA APARECIDA SOUZA\r\n");
  EXPECT_EQ(Texto(d, "ModalRodo", "CNPJForn"), "11.222.333/0001-81\r\n");
  EXPECT_EQ(Texto(d, "ModalRodo", "nCompra"), "000123456789\r\n");
  // Only the manifest's modal gets a row; the others exist, empty.
  for (const char* outro : {"ModalAereo", "ModalAqua", "ModalFerrov", "ModalFerrovVagoes"}) {
    ASSERT_NE(d.Procurar(outro), nullptr) << outro;
    EXPECT_EQ(d.Procurar(outro)->Linhas(), 0u) << outro;
    EXPECT_FALSE(d.Procurar(outro)->Campos().empty()) << outro;
  }
}

TEST_F(DadosDAMDFe, ModalFerroviarioComVagoes) {
  // Switching modal empties ModalRodo, and each wagon becomes one row in ModalFerrovVagoes.
  m_.Ide.modal = moFerroviario;
  m_.ferrov.xPref = "PXA1";
  m_.ferrov.qVag = 2;
  for (int i = 1; i <= 2; ++i) {
    auto& v = m_.ferrov.vag.Add();
    v.serie = "ABC";
    v.nVag = 1000 + i;
    v.nSeq = i;
    v.TU = 45.5 + i;
  }
  const auto d = Carregar();
  EXPECT_EQ(d.Procurar("ModalRodo")->Linhas(), 0u);
  EXPECT_EQ(Texto(d, "ModalFerrov", "xPref"), "PXA1");
  ASSERT_EQ(d.Procurar("ModalFerrovVagoes")->Linhas(), 2u);
  // Row 1 is the second wagon: 1000 + 2.
  EXPECT_EQ(std::get<std::int64_t>(d.Procurar("ModalFerrovVagoes")->Valor(1, "nVag")), 1002);
}

TEST_F(DadosDAMDFe, RecarregarSubstituiOsDadosAnteriores) {
  TDadosRelatorio d;
  // Loads once, then loads a different manifest into the same object. The counts must come from
  // the second manifest alone, with Identificacao still one row.
  CarregarDadosDAMDFe(m_, opcoes_, d);
  TMDFe outro;
  teste::PreencherAmostra(outro, 2);
  outro.Ide.nMDF = 999;
  CarregarDadosDAMDFe(outro, opcoes_, d);
  EXPECT_EQ(d.Procurar("Documentos")->Linhas(), 3u);
  EXPECT_EQ(Inteiro(d, "Identificacao", "nMDF"), 999);
  EXPECT_EQ(d.Procurar("Identificacao")->Linhas(), 1u);
}

// Logo goes to Imagem, Usuario gets the " - " prefix, Site lands in Emitente, and MDFeCancelada
// sets CANCELADO.
TEST_F(DadosDAMDFe, ParametrosDasOpcoes) {
  opcoes_.Logo = "/x/logo.png";
  opcoes_.Sistema = "Meu Sistema";
  opcoes_.Usuario = "ana";
  opcoes_.Site = "www.exemplo.com.br";
  opcoes_.MDFeCancelada = true;
  const auto d = Carregar();
  EXPECT_EQ(Texto(d, "Parametros", "Imagem"), "/x/logo.png");
  EXPECT_EQ(Texto(d, "Parametros", "Sistema"), "Meu Sistema");
  EXPECT_EQ(Texto(d, "Parametros", "Usuario"), " - ana");
  EXPECT_EQ(Texto(d, "Emitente", "site"), "www.exemplo.com.br");
  EXPECT_TRUE(std::get<bool>(*d.Variavel("CANCELADO")));
}

// protocoloOpcao is the text given in the options; comRecebimento adds a reception time to the
// manifest.
struct TCasoProtocolo {
  TpcnTipoEmissao tpEmis;
  const char* protocoloOpcao;
  const char* nProt;
  bool comRecebimento;
  const char* esperado;
};

class Protocolo : public ::testing::TestWithParam<TCasoProtocolo> {};

TEST_P(Protocolo, Regras) {
  const auto& c = GetParam();
  TMDFe m;
  m.Ide.tpEmis = c.tpEmis;
  m.procMDFe.nProt = c.nProt;
  if (c.comRecebimento) m.procMDFe.dhRecbto = EncodeDateTime(2024, 12, 5, 14, 31, 2);
  // The fixed "now" appears only in the contingency message; the reception time is printed as
  // dd/mm/yyyy hh:mm:ss.
  EXPECT_EQ(ProtocoloDAMDFe(m, c.protocoloOpcao, EncodeDateTime(2024, 12, 6, 8, 9, 10)), c.esperado);
}

// Option text wins whenever it is non-empty. A protocol number wins over contingency. Without a
// reception time, the number is followed by just three blanks. Normal emission without a number
// prints the no-authorisation message.
INSTANTIATE_TEST_SUITE_P(
    Casos, Protocolo,
    ::testing::Values(
        TCasoProtocolo{teNormal, "", "935240000123456", true, "935240000123456   05/12/2024 14:31:02"},
        TCasoProtocolo{teNormal, "", "935240000123456", false, "935240000123456   "},
        TCasoProtocolo{teNormal, "", "", false, "MDFe sem Autorização de Uso da SEFAZ"},
        TCasoProtocolo{teNormal, "PROTOCOLO MANUAL", "935240000123456", true, "PROTOCOLO MANUAL"},
        TCasoProtocolo{teContingencia, "", "", false,
                       "Impressão em contingência. Obrigatória a autorização em 24 horas após esta impressão "
                       "(06/12/2024 08:09:10)"},
        TCasoProtocolo{teContingencia, "PROTOCOLO MANUAL", "", false, "PROTOCOLO MANUAL"},
        TCasoProtocolo{teContingencia, "", "935240000123456", true, "935240000123456   05/12/2024 14:31:02"}),
                         ::vk::teste::PeloCampo<&TCasoProtocolo::esperado>());

struct TCasoCollate {
  const char* entrada;
  const char* saida;
};

class Collate : public ::testing::TestWithParam<TCasoCollate> {};

// CollateBr upper-cases and strips accents. In these cases, ÿ becomes Y, € becomes a blank,
// hyphens, digits and apostrophes are kept, and empty stays empty.
TEST_P(Collate, Dobra) { EXPECT_EQ(CollateBr(GetParam().entrada), GetParam().saida); }

// Each case is named by its input through PeloCampo.
INSTANTIATE_TEST_SUITE_P(Casos, Collate,
                         ::testing::Values(TCasoCollate{"São José dos Campos", "SAO JOSE DOS CAMPOS"},
                                           TCasoCollate{"Uberlândia", "UBERLANDIA"},
                                           TCasoCollate{"Ýpsilon ÿ y", "YPSILON Y Y"},
                                           TCasoCollate{"Çàèìñòù", "CAEINOU"},
                                           TCasoCollate{"Mogi-Guaçu 2", "MOGI-GUACU 2"},
                                           TCasoCollate{"Santa Bárbara d'Oeste", "SANTA BARBARA D'OESTE"},
                                           TCasoCollate{"a€b", "A B"}, TCasoCollate{"", ""}),
                         ::vk::teste::PeloCampo<&TCasoCollate::entrada>());

}  // namespace
}  // namespace vk
