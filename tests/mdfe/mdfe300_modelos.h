/*
 * Fills TMDFe objects with fixed layout 3.00 data and checks the XML written from them.
 * PreencherBase sets what every model shares: the ide, emitter, signature and totals. Each modal
 * builder calls it first and then overrides or adds fields, so any value it changes, such as
 * UFFim, must come after that call. Access keys come from Chave and carry the same kEmissao used
 * as dhEmi. For checking, ErroSchema validates against compiled schemas cached per file,
 * GrupoModal lifts the modal group out for its own schema, and Golden returns the expected text,
 * rewriting it first when asked.
 */
#pragma once
// Layout 3.00 document models for the writer and reader tests (one per modal and the fullest road
// manifest) and a schema checker that runs libxml2 against the official 3.00 schemas in Schemas/.
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "mdfe/leiaute300.h"
#include "mdfe/mdfe_classes.h"

namespace vk::teste300 {

// This date is shared by dhEmi and every key, so the date inside each key matches the emission.
inline const TDateTime kEmissao = EncodeDateTime(2025, 10, 5, 8, 7, 6);

// A valid 44-character key of a document issued by CNPJ 11.444.777/0001-61.
inline std::string Chave(int modelo, int numero) {
  std::string chave;
  // The last argument is 10000000 plus the number, so Chave(57, 1) passes 10000001.
  GerarChave300(chave, 35, kEmissao, "11444777000161", modelo, 1, numero, 1, 10000000 + numero);
  return chave;
}

inline void PreencherBase(TMDFe& m, TMDFeModal modal, TMDFeTpEmitente tpEmit) {
  m.Versao = vl300;
  Tide& ide = m.Ide;
  ide.cUF = 35;
  ide.tpAmb = taHomologacao;
  ide.tpEmit = tpEmit;
  ide.modelo = "58";
  ide.serie = 1;
  ide.nMDF = 123;
  ide.cMDF = 12345678;
  ide.modal = modal;
  ide.dhEmi = kEmissao;
  ide.verProc = "VKMDFe 1.0.0.0";
  ide.UFIni = "SP";
  ide.UFFim = "PR";
  // This is the only loading municipality here; RodoviarioCompleto appends a second one after it.
  auto& carrega = ide.infMunCarrega.Add();
  carrega.cMunCarrega = 3550308;
  carrega.xMunCarrega = "São Paulo";

  Temit& e = m.emit;
  e.CNPJ = "11.222.333/0001-81";
  e.IE = "123.456.789.110";
  e.xNome = "Transportes Ação & Cia Ltda";
  e.enderEmit.xLgr = "Rua das Flores";
  e.enderEmit.nro = "7";
  e.enderEmit.xBairro = "Centro";
  e.enderEmit.cMun = 3550308;
  e.enderEmit.xMun = "São Paulo";
  e.enderEmit.CEP = 1310100;
  e.enderEmit.UF = "SP";

  m.signature.DigestValue = "aGVsbG8gZGlnZXN0IHZhbHVlIQ==";
  m.signature.SignatureValue = "c2lnbmF0dXJlIHZhbHVl";
  m.signature.X509Certificate = "Y2VydGlmaWNhZG8=";

  // The fractions 0.5 and 0.125 are exact in binary, so their decimal text does not depend on
  // rounding.
  m.tot.vCarga = 15000.5;
  m.tot.cUnid = uKG;
  m.tot.qCarga = 12500.125;
}

inline void Veiculo(TMDFe& m) {
  TveicTracao& v = m.rodo.veicTracao;
  v.placa = "ABC1D23";
  v.tara = 8000;
  v.capKG = 20000;
  auto& c = v.condutor.Add();
  c.xNome = "João da Silva";
  c.CPF = "12345678909";
  v.tpRod = trTruck;
  v.tpCar = tcFechada;
}

// Builds one road-trailer unit with one seal, holding one container that has its own seal.
// RodoviarioCompleto uses it for a CTe and Aquaviario uses it for a transported MDF-e.
inline void PreencherUnidade(TinfUnidTranspCollectionItem& u) {
  u.tpUnidTransp = utRodoReboque;
  u.idUnidTransp = "DEF5678";
  u.lacUnidTransp.Add().nLacre = "LT-001";
  auto& c = u.infUnidCarga.Add();
  c.tpUnidCarga = ucContainer;
  c.idUnidCarga = "CONT1234567";
  c.lacUnidCarga.Add().nLacre = "LC-001";
  c.qtdRat = 1.5;
  u.qtdRat = 2;
}

// Carrier, road modal, every group and choice the 3.00 road layout has.
inline void RodoviarioCompleto(TMDFe& m) {
  PreencherBase(m, moRodoviario, teTransportadora);
  Tide& ide = m.Ide;
  ide.tpTransp = 1;
  // Overrides the base UFFim of PR and adds PR as a route state between SP and SC.
  ide.UFFim = "SC";
  ide.infPercurso.Add().UFPer = "PR";
  ide.dhIniViagem = EncodeDateTime(2025, 10, 5, 9, 30, 0);
  ide.indCanalVerde = true;
  auto& campinas = ide.infMunCarrega.Add();
  campinas.cMunCarrega = 3509502;
  campinas.xMunCarrega = "Campinas";
  m.emit.xFant = "Ação Cargas";
  m.emit.enderEmit.xCpl = "Sala 2";
  m.emit.enderEmit.fone = "(11) 3333-4444";
  m.emit.enderEmit.email = "mdfe@exemplo.com.br";

  Trodo& r = m.rodo;
  r.RNTRC = "12345678";
  // The first CIOT entry is full and the second has only a CPF. Of the two toll devices below, one
  // pays by CNPJ and the other by CPF, and the second supplier uses the alphanumeric CNPJ form.
  auto& ciot1 = r.infCIOT.Add();
  ciot1.CIOT = "123456789012";
  ciot1.CNPJCPF = "11444777000161";
  r.infCIOT.Add().CNPJCPF = "123.456.789-09";
  auto& d1 = r.valePed.disp.Add();
  d1.CNPJForn = "11444777000161";
  d1.CNPJPg = "11222333000181";
  d1.nCompra = "12345";
  d1.vValePed = 150.75;
  d1.tpValePed = "01";
  auto& d2 = r.valePed.disp.Add();
  d2.CNPJForn = "12ABC34501DE35";
  d2.CPFPg = "98765432100";
  d2.vValePed = 80;
  r.valePed.categCombVeic = "07";
  // One contractor is identified by CNPJ and has a contract; the other is foreign, with
  // idEstrangeiro.
  auto& ct1 = r.infContratante.Add();
  ct1.xNome = "Indústria Contratante S.A.";
  ct1.CNPJCPF = "11444777000161";
  ct1.infContrato.NroContrato = "CT-2025/01";
  ct1.infContrato.vContratoGlobal = 250000;
  auto& ct2 = r.infContratante.Add();
  ct2.xNome = "Cliente del Exterior";
  ct2.idEstrangeiro = "AR30123456789";
  // p1 adds up: 150.75 + 4849.25 = 5000 = vContrato, and with indPag 1 the advance of 1000 plus
  // two installments of 2000 also make 5000. p1 gives a bank code and agency, while p2 pays 300 in
  // one component by PIX.
  auto& p1 = r.infPag.Add();
  p1.xNome = "Indústria Contratante S.A.";
  p1.CNPJCPF = "11444777000161";
  auto& c1 = p1.Comp.Add();
  c1.tpComp = "01";
  c1.vComp = 150.75;
  auto& c2 = p1.Comp.Add();
  c2.tpComp = "99";
  c2.vComp = 4849.25;
  c2.xComp = "Frete e descarga";
  p1.vContrato = 5000;
  p1.indAltoDesemp = true;
  p1.indPag = 1;
  p1.vAdiant = 1000;
  p1.indAntecipaAdiant = true;
  auto& z1 = p1.infPrazo.Add();
  z1.nParcela = 1;
  z1.dVenc = EncodeDate(2025, 11, 5);
  z1.vParcela = 2000;
  auto& z2 = p1.infPrazo.Add();
  z2.nParcela = 2;
  z2.dVenc = EncodeDate(2025, 12, 5);
  z2.vParcela = 2000;
  p1.tpAntecip = "1";
  p1.infBanc.codBanco = "001";
  p1.infBanc.codAgencia = "1234-5";
  auto& p2 = r.infPag.Add();
  p2.CNPJCPF = "123.456.789-09";
  auto& c3 = p2.Comp.Add();
  c3.tpComp = "04";
  c3.vComp = 300;
  p2.vContrato = 300;
  p2.indPag = 0;
  p2.infBanc.PIX = "+5511999998888";

  // The traction vehicle's owner is identified by CNPJ. Trailer rb1's owner is identified by CPF
  // with IE "ISENTO", and rb2 fills only a few fields.
  TveicTracao& v = r.veicTracao;
  v.cInt = "V01";
  v.placa = "ABC1D23";
  v.RENAVAM = "12345678901";
  v.tara = 8000;
  v.capKG = 20000;
  v.capM3 = 80;
  v.prop.CNPJCPF = "11.444.777/0001-61";
  v.prop.RNTRC = "87654321";
  v.prop.xNome = "Locadora de Veículos";
  v.prop.IE = "123456789110";
  v.prop.UF = "SP";
  v.prop.tpProp = tpOutros;
  auto& k1 = v.condutor.Add();
  k1.xNome = "João da Silva";
  k1.CPF = "12345678909";
  auto& k2 = v.condutor.Add();
  k2.xNome = "Maria Souza";
  k2.CPF = "98765432100";
  v.tpRod = trCavaloMecanico;
  v.tpCar = tcFechada;
  v.UF = "SP";
  auto& rb1 = r.veicReboque.Add();
  rb1.cInt = "R01";
  rb1.placa = "DEF5678";
  rb1.tara = 5000;
  rb1.capKG = 25000;
  rb1.capM3 = 90;
  rb1.prop.CNPJCPF = "123.456.789-09";
  rb1.prop.RNTRC = "11223344";
  rb1.prop.xNome = "José Pereira";
  rb1.prop.IE = "ISENTO";
  rb1.prop.UF = "PR";
  rb1.prop.tpProp = tpTACIndependente;
  rb1.tpCar = tcGraneleira;
  rb1.UF = "PR";
  auto& rb2 = r.veicReboque.Add();
  rb2.placa = "GHI9J12";
  rb2.tara = 4500;
  rb2.capKG = 22000;
  rb2.tpCar = tcAberta;
  r.codAgPorto = "AG123";
  r.lacRodo.Add().nLacre = "LR-01";
  r.lacRodo.Add().nLacre = "LR-02";

  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 4205407;
  mun.xMunDescarga = "Florianópolis";
  // cte1 fills every optional CTe group, while cte2 has only a key and one dangerous-goods entry.
  auto& cte1 = mun.infCTe.Add();
  cte1.chCTe = Chave(57, 1);
  cte1.SegCodBarra = "123456789012345678901234567890123456";
  cte1.indReentrega = true;
  PreencherUnidade(cte1.infUnidTransp.Add());
  auto& peri = cte1.peri.Add();
  peri.nONU = "1203";
  peri.xNomeAE = "GASOLINA";
  peri.xClaRisco = "3";
  peri.grEmb = "II";
  peri.qTotProd = "1000 L";
  peri.qVolTipo = "5 tambores";
  cte1.infEntregaParcial.qtdTotal = 10;
  cte1.infEntregaParcial.qtdParcial = 4.5;
  cte1.indPrestacaoParcial = true;
  cte1.infNFePrestParcial.Add().chNFe = Chave(55, 2);
  auto& cte2 = mun.infCTe.Add();
  cte2.chCTe = Chave(57, 3);
  cte2.peri.Add().nONU = "ND";
  // peri[0] is the entry just added, so nONU and qTotProd land on the same item.
  cte2.peri[0].qTotProd = "2 caixas";

  // s1 uses respSeg 1 with an insurer, a policy and two nAver entries; s2 uses respSeg 2 with a
  // CPF.
  auto& s1 = m.seg.Add();
  s1.infResp.respSeg = 1;
  s1.infSeg.xSeg = "Seguradora Confiança";
  s1.infSeg.CNPJ = "11444777000161";
  s1.nApol = "AP-998877";
  s1.nAver.Add().nAver = "AV-0001";
  s1.nAver.Add().nAver = "AV-0002";
  auto& s2 = m.seg.Add();
  s2.infResp.respSeg = 2;
  s2.infResp.CNPJCPF = "123.456.789-09";

  TprodPred& pp = m.prodPred;
  pp.tpCarga = "05";
  pp.xProd = "Peças automotivas";
  pp.cEAN = "SEM GTIN";
  pp.NCM = "87089990";
  // With temLotacao set, the loading place is given by CEP and the unloading place by coordinates,
  // covering both forms.
  pp.temLotacao = true;
  pp.infLotacao.infLocalCarrega.CEP = "01310-100";
  pp.infLotacao.infLocalDescarrega.latitude = -27.595378;
  pp.infLotacao.infLocalDescarrega.longitude = -48.54805;

  // qCTe counts the two CTe above. The three autXML entries use a CNPJ, a punctuated CPF and an
  // alphanumeric CNPJ.
  m.tot.qCTe = 2;
  m.lacres.Add().nLacre = "000123";
  m.autXML.Add().CNPJCPF = "11444777000161";
  m.autXML.Add().CNPJCPF = "123.456.789-09";
  m.autXML.Add().CNPJCPF = "12ABC34501DE35";
  m.infAdic.infAdFisco = "Regime especial nº 123";
  m.infAdic.infCpl = "Entregar em horário comercial; carga frágil – não empilhar";
  m.infRespTec.CNPJ = "11444777000161";
  m.infRespTec.xContato = "Suporte Técnico";
  m.infRespTec.email = "suporte@exemplo.com.br";
  m.infRespTec.fone = "1133335555";
}

// The typical manifest of a carrier of its own cargo: one truck, one driver, NF-e.
inline void RodoviarioTipico(TMDFe& m, int notas = 3) {
  PreencherBase(m, moRodoviario, teTranspCargaPropria);
  Veiculo(m);
  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 4106902;
  mun.xMunDescarga = "Curitiba";
  // Keys use model 55 with numbers 101 to 100 + notas, and qNFe equals notas; notas = 3 gives 101,
  // 102 and 103.
  for (int i = 1; i <= notas; ++i) mun.infNFe.Add().chNFe = Chave(55, 100 + i);
  m.tot.qNFe = notas;
  // The insurance entry sets only respSeg.
  m.seg.Add().infResp.respSeg = 1;
  m.prodPred.tpCarga = "05";
  m.prodPred.xProd = "Mercadorias diversas";
  for (const char* lacre : {"000123", "000124"}) m.lacres.Add().nLacre = lacre;
}

inline void Aereo(TMDFe& m) {
  PreencherBase(m, moAereo, teTransportadora);
  m.Ide.UFFim = "RJ";
  m.aereo.nac = 1234;
  m.aereo.matr = 123456;
  m.aereo.nVoo = "AB1234";
  m.aereo.cAerEmb = "SBGR";
  m.aereo.cAerDes = "SBGL";
  m.aereo.dVoo = EncodeDate(2025, 10, 6);
  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 3304557;
  mun.xMunDescarga = "Rio de Janeiro";
  auto& cte = mun.infCTe.Add();
  // One CTe with one dangerous-goods entry, which qCTe 1 counts.
  cte.chCTe = Chave(57, 20);
  auto& p = cte.peri.Add();
  p.nONU = "3480";
  p.grEmb = "II";
  p.qTotProd = "12 kg";
  m.tot.qCTe = 1;
}

inline void Aquaviario(TMDFe& m) {
  PreencherBase(m, moAquaviario, teTransportadora);
  m.Ide.UFFim = "AM";
  Taquav& a = m.aquav;
  a.irin = "PP1234";
  a.tpEmb = "01";
  a.cEmbar = "EMB001";
  a.xEmbar = "Navio Estrela do Norte";
  a.nViagem = "123";
  a.cPrtEmb = "BRSSZ";
  a.cPrtDest = "BRMAO";
  a.prtTrans = "Porto de Belém";
  a.tpNav = "1";
  auto& tc = a.infTermCarreg.Add();
  tc.cTermCarreg = "TERM01";
  tc.xTermCarreg = "Terminal Santos Um";
  auto& td = a.infTermDescarreg.Add();
  td.cTermDescarreg = "TERM02";
  td.xTermDescarreg = "Terminal Manaus Dois";
  auto& comb = a.infEmbComb.Add();
  comb.cEmbComb = "BALSA01";
  comb.xBalsa = "Balsa Um";
  auto& cv = a.infUnidCargaVazia.Add();
  cv.idUnidCargaVazia = "CONT7654321";
  cv.tpUnidCargaVazia = "1";
  auto& tv = a.infUnidTranspVazia.Add();
  tv.idUnidTranspVazia = "REB1234";
  tv.tpUnidTranspVazia = "2";
  a.MMSI = "710000123";
  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 1302603;
  mun.xMunDescarga = "Manaus";
  mun.infCTe.Add().chCTe = Chave(57, 30);
  // Next to one CTe sits a transported MDF-e key (model 58) with one unit, so qCTe and qMDFe are
  // both 1.
  auto& transp = mun.infMDFeTransp.Add();
  transp.chMDFe = Chave(58, 31);
  transp.indReentrega = true;
  PreencherUnidade(transp.infUnidTransp.Add());
  m.tot.qCTe = 1;
  m.tot.qMDFe = 1;
}

inline void Ferroviario(TMDFe& m) {
  PreencherBase(m, moFerroviario, teTransportadora);
  m.Ide.UFFim = "MG";
  Tferrov& f = m.ferrov;
  f.xPref = "ABC123";
  f.dhTrem = EncodeDateTime(2025, 10, 5, 10, 0, 0);
  f.xOri = "SPO";
  f.xDest = "BHZ";
  // qVag 2 matches the two wagons added; the second wagon leaves tpVag and nSeq unset.
  f.qVag = 2;
  auto& v1 = f.vag.Add();
  v1.pesoBC = 60.5;
  v1.pesoR = 61.25;
  v1.tpVag = "HFE";
  v1.serie = "ABC";
  v1.nVag = 12345678;
  v1.nSeq = 1;
  v1.TU = 60.5;
  auto& v2 = f.vag.Add();
  v2.pesoBC = 58;
  v2.pesoR = 58.125;
  v2.serie = "ABD";
  v2.nVag = 87654321;
  v2.TU = 58.125;
  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 3106200;
  mun.xMunDescarga = "Belo Horizonte";
  mun.infCTe.Add().chCTe = Chave(57, 40);
  m.tot.qCTe = 1;
}

// ---------------------------------------------------------------- schema checks

inline std::string PastaSchemas() { return std::string(VKMDFE_SOURCE_DIR) + "/Schemas/"; }

inline void ColetarErro(void* ctx, const xmlError* e) {
  auto* s = static_cast<std::string*>(ctx);
  // Only the first error is kept, with its line; once the string is non-empty, later calls change
  // nothing.
  if (s->empty() && e && e->message) *s = "linha " + std::to_string(e->line) + ": " + e->message;
}

// "" when `xml` is valid against the schema file, else the first error.
inline std::string ErroSchema(const std::string& xml, const std::string& arquivoSchema) {
  struct Schema {
    xmlSchemaPtr ptr = nullptr;
    ~Schema() {
      if (ptr) xmlSchemaFree(ptr);
    }
  };
  // Compiled schemas live for the whole process, one per file name. A failed compile is cached as
  // null, so later calls report it again without reparsing, and Schema frees a compiled pointer
  // when the cache is destroyed.
  static std::map<std::string, std::unique_ptr<Schema>> cache;
  auto& s = cache[arquivoSchema];
  if (!s) {
    s = std::make_unique<Schema>();
    xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt((PastaSchemas() + arquivoSchema).c_str());
    s->ptr = xmlSchemaParse(pc);
    xmlSchemaFreeParserCtxt(pc);
  }
  if (!s->ptr) return "schema " + arquivoSchema + " não compilou";
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr, XML_PARSE_NONET);
  if (!doc) return "XML mal formado";
  std::string erro;
  xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(s->ptr);
  xmlSchemaSetValidStructuredErrors(vc, reinterpret_cast<xmlStructuredErrorFunc>(ColetarErro), &erro);
  const int r = xmlSchemaValidateDoc(vc, doc);
  xmlSchemaFreeValidCtxt(vc);
  xmlFreeDoc(doc);
  // A nonzero result with no message is still reported, showing the code.
  if (r != 0 && erro.empty()) erro = "inválido (" + std::to_string(r) + ")";
  return erro;
}

// The modal group (rodo, aereo, aquav, ferrov) as a document of its own, in the MDF-e namespace.
inline std::string GrupoModal(const std::string& xml, const std::string& modal) {
  // Only the first "<modal>" with no attributes and the first closing tag are used, and if either
  // is missing the result is empty. For example, "<rodo>x</rodo>" becomes "x" wrapped in a rodo
  // element carrying the MDF-e default namespace.
  const std::string abre = "<" + modal + ">";
  const std::size_t p = xml.find(abre);
  const std::size_t f = xml.find("</" + modal + ">");
  if (p == std::string::npos || f == std::string::npos) return {};
  return "<" + modal + " xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" + xml.substr(p + abre.size(), f - p - abre.size()) +
         "</" + modal + ">";
}

inline std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  // A missing file reads as "", since the stream fails and the two iterators are equal at once.
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The golden text in tests/mdfe/golden; with VKMDFE_GRAVAR_GOLDEN set it is rewritten from `atual`
// first (review the difference before keeping it).
inline std::string Golden(const std::string& nome, const std::string& atual) {
  const std::string caminho = std::string(VKMDFE_SOURCE_DIR) + "/tests/mdfe/golden/" + nome;
  // Any value, even an empty one, turns on rewriting, because only the variable's presence is
  // checked.
  if (std::getenv("VKMDFE_GRAVAR_GOLDEN")) {
    std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
    std::ofstream(caminho, std::ios::binary) << atual << "\n";
  }
  std::string s = LerArquivo(caminho);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace vk::teste300
