// The builder: fills the new manifest's model from the company data and the four queries.
#include <algorithm>
#include <chrono>
#include <random>

#include "app/dados300.h"
#include "app/principal.h"
#include "app/textos.h"
#include "core/errors.h"
#include "core/fuso_horario.h"
#include "core/texto.h"
#include "mdfe/leiaute300.h"
#include "services/manifestos.h"
#include "store/consultas_mdfe.h"
#include "store/sql.h"
#include "store/tabelas_mdfe.h"

namespace vk::app {
namespace {

// ASCII capitals: the codes compared here are plain letters.
std::string Maiusculas(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Vehicle and trip data the layout asks for and the ERP's tables may hold in columns of their own.
struct TDadosVeiculo {
  std::string cInt;
  int tara = 5000;
  int capKG = 4500;
  int capM3 = 400;
  TpcteTipoRodado tpRod = trTruck;
  TpcteTipoCarroceria tpCar = tcAberta;
  TpcteProp tpProp = tpOutros;
};

// A coded column of SIESTTRA that holds a value the layout does not accept stops the build: sending
// it would be refused, and replacing it would invent the vehicle's data.
[[noreturn]] void CodigoInvalido(const char* campo, const std::string& placa, const std::string& valor,
                                 const char* validos) {
  throw EDados300("Valor inválido no campo " + std::string(campo) + " de SIESTTRA (placa " + placa + "): '" + valor +
                  "'. Informe " + validos + ".");
}

bool TemCampo(store::TTabela& t, const char* nome) { return t.Arquivo().IndiceCampo(nome) >= 0; }

// Optional columns of SIESTTRA for the vehicle whose plate is `placa`; the layout's required
// fields keep their defaults when the table has no column (or a blank one) for them.
TDadosVeiculo LerVeiculo(const std::string& pastaFirma, const std::string& placa) {
  TDadosVeiculo d;
  store::TTabela t(pastaFirma, "SIESTTRA", TCodePage::cp1252);
  try {
    t.Open(store::TModoAbertura::SomenteLeitura);
  } catch (const store::EDbf&) {
    return d;
  }
  if (placa.empty() || !t.Locate("PLACA_TRA", {placa})) return d;
  auto texto = [&](const char* nome) { return TemCampo(t, nome) ? AllTrim(t.FieldByName(nome).AsString()) : std::string(); };
  auto numero = [&](const char* nome, int& destino) {
    if (TemCampo(t, nome) && !t.FieldByName(nome).IsNull()) destino = static_cast<int>(t.FieldByName(nome).AsFloat());
  };
  d.cInt = texto("CINT_TRA");
  numero("TARA_TRA", d.tara);
  numero("CAPKG_TRA", d.capKG);
  numero("CAPM3_TRA", d.capM3);
  bool ok = false;
  // 0 ("não aplicável") is a type of body, never of wheels: the layout's tpRod runs from 01 to 06.
  if (const auto rod = texto("TPROD_TRA"); !rod.empty()) {
    const std::string codigo = rod.size() <= 2 && SomenteDigitos(rod) == rod ? StrZero2(rod, 2, 0) : rod;
    const auto v = StrToTpRodado(ok, codigo);
    if (!ok || v == trNaoAplicavel)
      CodigoInvalido("TPROD_TRA", placa, rod,
                     "o tipo de rodado de 1 a 6 (1 truck, 2 toco, 3 cavalo mecânico, 4 VAN, 5 utilitário, 6 outros)");
    d.tpRod = v;
  }
  if (const auto car = texto("TPCAR_TRA"); !car.empty()) {
    const std::string codigo = car.size() <= 2 && SomenteDigitos(car) == car ? StrZero2(car, 2, 0) : car;
    const auto v = StrToTpCarroceria(ok, codigo);
    if (!ok)
      CodigoInvalido("TPCAR_TRA", placa, car,
                     "o tipo de carroceria de 0 a 5 (0 não aplicável, 1 aberta, 2 fechada/baú, 3 granelera, "
                     "4 porta contêiner, 5 sider)");
    d.tpCar = v;
  }
  if (const auto tp = texto("TPPROP_TRA"); !tp.empty()) {
    const auto v = StrToTpProp(ok, tp);
    if (!ok) CodigoInvalido("TPPROP_TRA", placa, tp, "o tipo de proprietário (0 TAC agregado, 1 TAC independente, 2 outros)");
    d.tpProp = v;
  }
  return d;
}

// The owner's state registration as the schema takes it: digits (punctuation dropped), "ISENTO",
// or nothing at all (then the owner's UF goes too: both sit in one optional sequence).
std::string InscricaoProprietario(const std::string& valor, const std::string& placa) {
  const std::string ie = Maiusculas(AllTrim(valor));
  if (ie.empty()) return {};
  if (ie == "ISENTO" || ie == "ISENTA" || ie == "ISENTO." || ie == "ISENTA.") return "ISENTO";
  std::string digitos;
  bool valida = true;
  for (char c : ie) {
    if (c >= '0' && c <= '9')
      digitos += c;
    else if (c != '.' && c != '-' && c != '/' && c != ' ')
      valida = false;
  }
  if (!valida || digitos.size() < 2 || digitos.size() > 14)
    throw EDados300("Inscrição estadual inválida no campo INSC_TRA de SIESTTRA (placa " + placa + "): '" + AllTrim(valor) +
                    "'. Informe os dígitos da inscrição, ISENTO, ou deixe o campo em branco.");
  return digitos;
}

// CIOT and the toll voucher only when SIMDFE holds them.
void LerDadosViagem(store::TTabela& simdfe, const std::string& codigo, const std::string& serie, Trodo& rodo) {
  TDM::Abrir(simdfe);
  if (!simdfe.Locate("CODIGO_MD;SERIE", {codigo, serie})) return;
  auto texto = [&](const char* nome) { return TemCampo(simdfe, nome) ? AllTrim(simdfe.FieldByName(nome).AsString()) : std::string(); };
  rodo.CIOT = texto("CIOT");
  const std::string fornecedor = texto("VP_CNPJFOR");
  if (!fornecedor.empty()) {
    auto& disp = rodo.valePed.disp.Add();
    disp.CNPJForn = fornecedor;
    disp.CNPJPg = texto("VP_CNPJPG");
    disp.nCompra = texto("VP_NCOMPRA");
  }
}

}  // namespace

std::string GeraNumeroAleatorio() {
  std::mt19937 gerador(static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> digito(0, 8);
  std::string texto;
  while (texto.size() < 8) {
    const char c = static_cast<char>('0' + digito(gerador));
    if (texto.find(c) == std::string::npos) texto += c;
  }
  return texto;
}

// Data that the layout would refuse stop the build as an abandoned one: the message says which
// field to fill in or mend, and nothing is signed or sent.
void TfrmPrincipal::GerarMDFe(const std::string& numlanc, const std::string& serielanc,
                              const std::string& chaveAleatoria) try {
  auto& item = EmissorMDFe_->Manifestos().Add();
  TMDFe& M = item.MDFe;
  const TResultado& q = ibqTudo;

  // Identification.
  M.Ide.cUF = static_cast<int>(StrToInt(EmpCodCidade.substr(0, 2)));
  M.Ide.tpAmb = EmpAmbienteMDFe == "P" ? taProducao : taHomologacao;
  if (const auto tp = q.Inteiro("TP_EMIT"); tp == 1) M.Ide.tpEmit = teTransportadora; else if (tp == 2) M.Ide.tpEmit = teTranspCargaPropria;
  M.Ide.modelo = MODELO_MANIFESTO;
  M.Ide.serie = static_cast<int>(StrToInt(serielanc));
  M.Ide.nMDF = static_cast<int>(StrToInt(numlanc));
  M.Ide.cMDF = static_cast<int>(StrToInt(chaveAleatoria));
  switch (q.Inteiro("MODAL")) {
    case 1: M.Ide.modal = moRodoviario; break;
    case 2: M.Ide.modal = moAereo; break;
    case 3: M.Ide.modal = moAquaviario; break;
    case 4: M.Ide.modal = moFerroviario; break;
    default: break;
  }
  M.Ide.dhEmi = AgoraUF(UFDoFuso(EmpUF, M.Ide.cUF));
  if (const auto f = q.Inteiro("FORMA_EMI"); f == 1) M.Ide.tpEmis = teNormal; else if (f == 2) M.Ide.tpEmis = teContingencia;
  M.Ide.procEmi = peAplicativoContribuinte;
  M.Ide.verProc = VersaoExe();
  M.Ide.UFIni = q.Texto("UF_INI");
  M.Ide.UFFim = q.Texto("UF_FIM");

  // Loading municipalities.
  for (std::size_t i = 0; i < ibqCarregamento.Quantidade(); ++i) {
    auto& c = M.Ide.infMunCarrega.Add();
    c.cMunCarrega = static_cast<int>(StrToInt(ibqCarregamento.Texto("comunicipi", i)));
    c.xMunCarrega = ibqCarregamento.Texto("CIDADE", i);
  }
  // Route: the states recorded for the manifest in order; without them, the recipients' states
  // other than the first and the last.
  if (const auto gravado = store::LerPercurso(DM_->pastaFirma, numlanc, serielanc); !gravado.empty()) {
    for (const auto& uf : gravado) M.Ide.infPercurso.Add().UFPer = uf;
  } else {
    for (std::size_t i = 0; i < ibqPercurso.Quantidade(); ++i) {
      const std::string uf = ibqPercurso.Texto("UF", i);
      if (uf != q.Texto("UF_INI") && uf != q.Texto("UF_FIM")) M.Ide.infPercurso.Add().UFPer = uf;
    }
  }

  // Issuer.
  M.emit.CNPJ = EmpCNPJ;
  M.emit.IE = EmpInsEstadual;
  M.emit.xNome = EmpRazaoSocial;
  M.emit.xFant = EmpRazaoSocial;
  auto& end = M.emit.enderEmit;
  end.xLgr = EmpLogradouro;
  end.nro = EmpNumero;
  end.xCpl = EmpCompl;
  end.xBairro = EmpBairro;
  end.cMun = static_cast<int>(StrToInt(EmpCodCidade));
  end.xMun = EmpCidade;
  const std::string cep = SomenteDigitos(EmpCEP);
  end.CEP = cep.empty() ? 0 : static_cast<int>(StrToInt(cep));
  end.UF = EmpUF;
  end.fone = EmpFone;
  end.email = EmpEmail;

  // One unloading municipality: the first recipient's.
  auto& D = M.infDoc.infMunDescarga.Add();
  auto& sicep = DM_->ibdSICEP;
  TDM::Abrir(sicep);
  const std::string cepCli = q.Texto("cep_cli");
  if (!sicep.Locate("COCEP", {cepCli.substr(0, DeslocamentoCaractere(cepCli, 5))})) {
    mensagem = "                                     AVISO \r\r Código do Município não encontrado! \r Cliente: " +
               q.Texto("CODIGO_CLI") + " - " + q.Texto("NOME_CLI") + "\r" + " CEP: " + cepCli;
    throw EAbort();
  }
  D.cMunDescarga = static_cast<int>(StrToInt(sicep.FieldByName("COMUNICIPI").AsString()));
  sicep.Close();
  D.xMunDescarga = q.Texto("CIDADE_CLI");

  // Documents: consecutive rows with the same key are one document.
  static const TpcnUnidTransp kUnidades[] = {utRodoTracao, utRodoReboque, utNavio, utBalsa, utAeronave, utVagao, utOutros};
  for (std::size_t i = 0; i < q.Quantidade(); ++i) {
    const std::string chave = q.Texto("chave", i);
    if (i > 0 && q.Texto("chave", i - 1) == chave) continue;
    TinfUnidTranspCollectionItem* unidade = nullptr;
    const auto tipo = q.Inteiro("tipo_doc", i);
    const bool contingencia = q.Texto("contig", i) == "S";
    if (tipo == 1) {
      auto& nfe = D.infNFe.Add();
      nfe.chNFe = chave;
      if (contingencia) nfe.SegCodBarra = q.Texto("CHAVECONT", i);
      unidade = &nfe.infUnidTransp.Add();
    } else if (tipo == 2) {
      auto& cte = D.infCTe.Add();
      cte.chCTe = chave;
      if (contingencia) cte.SegCodBarra = q.Texto("CHAVECONT", i);
      unidade = &cte.infUnidTransp.Add();
    }
    if (unidade) {
      const std::string tp = AllTrim(q.Texto("TP_UN_TRA", i));
      unidade->tpUnidTransp = utRodoTracao;
      if (tp.size() == 1 && tp[0] >= '1' && tp[0] <= '7') unidade->tpUnidTransp = kUnidades[tp[0] - '1'];
      unidade->idUnidTransp = ApenasNumerosNaString(q.Texto("PLACA_TRA", i));
    }
  }

  // Totals.
  M.tot.qCTe = static_cast<int>(q.Inteiro("qCTe"));
  M.tot.qCT = static_cast<int>(q.Inteiro("qCT"));
  M.tot.qNFe = static_cast<int>(q.Inteiro("qNFe"));
  M.tot.qNF = static_cast<int>(q.Inteiro("qNF"));
  M.tot.vCarga = q.Real("vCarga");
  M.tot.cUnid = q.Texto("cUnid") == "KG" ? uKG : uTON;
  M.tot.qCarga = q.Real("qCarga");

  M.infAdic.infAdFisco = q.Texto("infAdic");
  M.infAdic.infCpl = q.Texto("infCpl");

  // Seals of the manifest, each once, in order of first appearance.
  std::vector<std::string> lacres;
  for (std::size_t i = 0; i < q.Quantidade(); ++i) {
    const std::string lacre = q.Texto("lacreMD", i);
    if (!lacre.empty() && std::find(lacres.begin(), lacres.end(), lacre) == lacres.end()) {
      lacres.push_back(lacre);
      M.lacres.Add().nLacre = lacre;
    }
  }

  // Road modal.
  if (q.Inteiro("MODAL") == 1) {
    auto& rodo = M.rodo;
    rodo.RNTRC = EmpRNTRC;
    auto& v = rodo.veicTracao;
    v.placa = BuscaTroca(q.Texto("PLACA_TRA"), "-", "");
    v.UF = q.Texto("ESTADO_TRA");
    v.prop.CNPJCPF = q.Texto("CGC_TRA");
    v.prop.RNTRC = q.Texto("RNTRC_TRA");
    v.prop.xNome = q.Texto("NOME_TRA");
    v.prop.IE = InscricaoProprietario(q.Texto("INSC_TRA"), q.Texto("PLACA_TRA"));
    v.prop.UF = v.prop.IE.empty() ? std::string() : q.Texto("ESTADO_TRA");
    auto& condutor = v.condutor.Add();
    if (!ibqMotorista.Vazio()) {
      condutor.xNome = ibqMotorista.Texto("NOME_MOT");
      condutor.CPF = BuscaTroca(BuscaTroca(ibqMotorista.Texto("CPF"), ".", ""), "-", "");
    }
    const TDadosVeiculo veiculo = LerVeiculo(DM_->pastaFirma, q.Texto("PLACA_TRA"));
    v.cInt = veiculo.cInt;
    v.tara = veiculo.tara;
    v.capKG = veiculo.capKG;
    v.capM3 = veiculo.capM3;
    v.tpRod = veiculo.tpRod;
    v.tpCar = veiculo.tpCar;
    v.prop.tpProp = veiculo.tpProp;
    LerDadosViagem(DM_->IBDSIMDFE, numlanc, serielanc, rodo);
  }

  // Layout 3.00: what the ERP lacks comes from the program's own tables, and a manifest without a
  // group the authorizer requires stops here, before anything is signed or sent.
  if (M.Versao == vl300) {
    LerDados300(DM_->pastaFirma, numlanc, serielanc, M);
    ConfereDados300(M);
  }
} catch (const EDados300& e) {
  mensagem = e.what();
  throw EAbort();
}

}  // namespace vk::app

namespace vk::app {
namespace {

TResultado Ler(store::TConsultaSql& q) {
  TResultado r;
  for (int i = 0; i < q.FieldCount(); ++i) r.colunas.push_back(q.FieldName(i));
  for (q.First(); !q.Eof(); q.Next()) {
    auto& linha = r.linhas.emplace_back();
    for (int i = 0; i < q.FieldCount(); ++i) {
      const auto campo = q.Fields(i);
      linha.push_back(campo.IsNull() ? std::nullopt : std::optional<std::string>(campo.AsString()));
    }
  }
  return r;
}

TResultado Abrir(store::TConexaoSql& con, const std::string& sql, std::vector<store::TValorSql> parametros) {
  store::TConsultaSql q(con);
  q.SetSQL(sql);
  q.SetParametros(std::move(parametros));
  q.Open();
  return Ler(q);
}

}  // namespace

void TfrmPrincipal::ConsultaSqlMDFe(const std::string& NumMDFe, const std::string& serie) {
  auto& dados = DM_->ibdDADOSSIS;
  if (!dados.Active()) dados.Open();
  dados.First();
  const bool incluiCTe = dados.Eof() || dados.FieldByName("CFG_CTE").AsString() != "N";
  ibqCarregamento = Abrir(DM_->conPrincipal, store::SqlCarregamento(DM_->conSis.Pasta()), {});
  ibqPercurso = Abrir(DM_->conPrincipal, store::SqlPercurso(), {NumMDFe});
  ibqMotorista = Abrir(DM_->conPrincipal, store::SqlMotorista(), {NumMDFe, serie});
  ibqTudo = Abrir(DM_->conPrincipal, store::SqlTudo(incluiCTe), {NumMDFe, serie});
}

}  // namespace vk::app
