/*
 * Builds complete manifest models for the writer and reader tests, and reads the golden XML files
 * that those tests compare against. Each Modelo function first calls PreencherBase, which fills
 * identification, issuer, signature values and totals. It then adds the groups of one modal and
 * sets the count totals to match the documents it added. Every value is a constant and cMDF is
 * nonzero, so the writer has no code to draw and its text can be stored as golden files.
 * PreencherUnidade and PreencherProp fill subgroups that several models share.
 */
#pragma once
// Document models used by the writer and reader tests: one manifest per modal, filled with valid
// data, and helpers for the golden files of tests/fixtures/xml.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mdfe/mdfe_classes.h"
#include "mdfe/utils.h"

namespace vk::teste {

// Issue instant shared by every model, by the keys of ChaveDocumento and by the reader test that
// compares dhEmi, so all three agree.
inline const TDateTime kEmissao = EncodeDateTime(2014, 3, 5, 8, 7, 6);

// The 44 digits of a valid document key issued by CNPJ 11.444.777/0001-61.
inline std::string ChaveDocumento(int modelo, int numero) {
  std::string chave;
  // Every argument is a constant or comes from numero, which feeds two of them. Each numero
  // therefore gets its own key, and a repeated call repeats the key. Below, modelo 57, 55 and 58
  // fill chCTe, chNFe and chMDFe fields.
  GerarChave(chave, 35, 10000000 + numero, modelo, 1, numero, 1, kEmissao, "11444777000161");
  // GerarChave puts three characters before the digits, and substr(3) keeps only the 44-digit key
  // the document fields hold.
  return chave.substr(3);
}

// Fills what every modal shares and leaves modal groups and document lists to the callers. Callers
// must run it first because some of them overwrite UFFim afterwards. Names carry accents and
// CNPJ/IE are formatted; the reader test finds xNome without accents and the owner test finds bare
// digits.
inline void PreencherBase(TMDFe& m, TMDFeModal modal, TMDFeTpEmitente tpEmit) {
  Tide& ide = m.Ide;
  ide.cUF = 35;
  ide.tpAmb = taHomologacao;
  ide.tpEmit = tpEmit;
  ide.modelo = "58";
  ide.serie = 1;
  ide.nMDF = 123;
  // A nonzero cMDF stops the writer from drawing a code; with zero it draws one, as the
  // random-code writer test shows.
  ide.cMDF = 12345678;
  ide.modal = modal;
  ide.dhEmi = kEmissao;
  ide.tpEmis = teNormal;
  ide.procEmi = peAplicativoContribuinte;
  ide.verProc = "VKMDFe 1.0.0.0";
  ide.UFIni = "SP";
  ide.UFFim = "RS";
  // Every model gets this loading town; ModeloRodoviario adds a second one, which the reader test
  // counts.
  auto& carrega = ide.infMunCarrega.Add();
  carrega.cMunCarrega = 3550308;
  carrega.xMunCarrega = "São Paulo";

  Temit& e = m.emit;
  e.CNPJ = "11.222.333/0001-81";
  e.IE = "123.456.789.110";
  e.xNome = "Transportes Ação & Cia Ltda";
  e.enderEmit.xLgr = "Rua das Flores";
  // A one-digit street number, which the writer pads to three digits.
  e.enderEmit.nro = "7";
  e.enderEmit.xBairro = "Centro";
  e.enderEmit.cMun = 3550308;
  e.enderEmit.xMun = "São Paulo";
  // Held as an int, so the value has no leading zero.
  e.enderEmit.CEP = 1310100;
  e.enderEmit.UF = "SP";

  // Signed files carry these three values; the writer renders the signature again from them.
  m.signature.DigestValue = "aGVsbG8gZGlnZXN0IHZhbHVlIQ==";
  m.signature.SignatureValue = "c2lnbmF0dXJlIHZhbHVl";
  m.signature.X509Certificate = "Y2VydGlmaWNhZG8=";

  m.tot.vCarga = 15000.5;
  m.tot.cUnid = uKG;
  // The fractional qCarga is compared exactly after the reader reads the road fixture.
  m.tot.qCarga = 12500.125;
}

// Fills one transport unit with two unit seals and one cargo unit holding one seal. The reader
// test checks qtdRat 2 on the unit and 1.5 on the cargo unit. The models attach it under a CT-e,
// an NF-e and a transported MDF-e.
inline void PreencherUnidade(TinfUnidTranspCollectionItem& u) {
  u.tpUnidTransp = utRodoReboque;
  u.idUnidTransp = "DEF5678";
  u.lacUnidTransp.Add().nLacre = "LT-001";
  u.lacUnidTransp.Add().nLacre = "LT-002";
  auto& c = u.infUnidCarga.Add();
  c.tpUnidCarga = ucContainer;
  c.idUnidCarga = "CONT1234567";
  c.lacUnidCarga.Add().nLacre = "LC-001";
  c.qtdRat = 1.5;
  u.qtdRat = 2;
}

// doc may be a formatted CNPJ or CPF; the owner test shows the writer choosing the CNPJ or CPF tag
// from it and keeping digits only.
inline void PreencherProp(Tprop& p, const char* doc, const char* rntrc, const char* nome, const char* ie,
                          const char* uf, TpcteProp tp) {
  p.CNPJCPF = doc;
  p.RNTRC = rntrc;
  p.xNome = nome;
  p.IE = ie;
  p.UF = uf;
  p.tpProp = tp;
}

// Carrier, road modal, every group the layout has for it.
inline void ModeloRodoviario(TMDFe& m) {
  // Carrier issuer, so the writer writes the CT-e lists and leaves out NF-e and NF lists.
  PreencherBase(m, moRodoviario, teTransportadora);
  auto& campinas = m.Ide.infMunCarrega.Add();
  campinas.cMunCarrega = 3509502;
  campinas.xMunCarrega = "Campinas";
  m.Ide.infPercurso.Add().UFPer = "PR";
  m.Ide.infPercurso.Add().UFPer = "SC";
  m.emit.xFant = "Ação Cargas";
  m.emit.enderEmit.xCpl = "Sala 2";
  m.emit.enderEmit.fone = "(11) 3333-4444";
  m.emit.enderEmit.email = "mdfe@exemplo.com.br";

  Trodo& r = m.rodo;
  // Given with dots; the reader test reads back 12345678 from the fixture the writer made.
  r.RNTRC = "12.345.678";
  r.CIOT = "123456789012";
  TveicTracao& v = r.veicTracao;
  v.cInt = "V01";
  v.placa = "ABC1234";
  v.tara = 8000;
  v.capKG = 20000;
  v.capM3 = 80;
  PreencherProp(v.prop, "11.444.777/0001-61", "87654321", "Locadora de Veículos", "123.456.789.110", "SP", tpOutros);
  auto& c1 = v.condutor.Add();
  c1.xNome = "João da Silva";
  c1.CPF = "12345678909";
  auto& c2 = v.condutor.Add();
  c2.xNome = "Maria Souza";
  c2.CPF = "98765432100";
  v.tpRod = trCavaloMecanico;
  v.tpCar = tcFechada;
  v.UF = "SP";
  auto& r1 = r.veicReboque.Add();
  r1.cInt = "R01";
  r1.placa = "DEF5678";
  r1.tara = 5000;
  r1.capKG = 25000;
  r1.capM3 = 90;
  // This trailer owner is a CPF holder with IE ISENTO, which the writer keeps in an owner group.
  PreencherProp(r1.prop, "123.456.789-09", "11223344", "José Pereira", "ISENTO", "PR", tpTACIndependente);
  r1.tpCar = tcGraneleira;
  r1.UF = "PR";
  // The second trailer leaves cInt, capM3 and prop unset; two trailers stay under the maximum of
  // three.
  auto& r2 = r.veicReboque.Add();
  r2.placa = "GHI9012";
  r2.tara = 4500;
  r2.capKG = 22000;
  r2.tpCar = tcAberta;
  r2.UF = "SP";
  auto& d1 = r.valePed.disp.Add();
  d1.CNPJForn = "11444777000161";
  d1.CNPJPg = "11222333000181";
  d1.nCompra = "12345";
  auto& d2 = r.valePed.disp.Add();
  d2.CNPJForn = "11444777000161";
  d2.nCompra = "12346";

  auto& curitiba = m.infDoc.infMunDescarga.Add();
  curitiba.cMunDescarga = 4106902;
  curitiba.xMunDescarga = "Curitiba";
  auto& cte1 = curitiba.infCTe.Add();
  cte1.chCTe = ChaveDocumento(57, 1);
  PreencherUnidade(cte1.infUnidTransp.Add());
  curitiba.infCTe.Add().chCTe = ChaveDocumento(57, 2);
  auto& poa = m.infDoc.infMunDescarga.Add();
  poa.cMunDescarga = 4314902;
  poa.xMunDescarga = "Porto Alegre";
  poa.infCTe.Add().chCTe = ChaveDocumento(57, 3);

  // Matches the three CT-e keys added above, numbers 1, 2 and 3.
  m.tot.qCTe = 3;
  m.lacres.Add().nLacre = "000123";
  m.lacres.Add().nLacre = "000124";
  m.autXML.Add().CNPJCPF = "11.444.777/0001-61";
  m.autXML.Add().CNPJCPF = "123.456.789-09";
  m.infAdic.infAdFisco = "Regime especial 123";
  m.infAdic.infCpl = "Entregar em horário comercial; carga frágil";

}

// Carrier of its own cargo: NF-e and paper NF.
inline void ModeloCargaPropria(TMDFe& m) {
  // Own-cargo issuer: the writer writes infNFe and infNF and leaves out infCTe. The vehicle here
  // has no prop or RNTRC.
  PreencherBase(m, moRodoviario, teTranspCargaPropria);
  m.rodo.veicTracao.placa = "ABC1234";
  m.rodo.veicTracao.tara = 8000;
  m.rodo.veicTracao.capKG = 20000;
  m.rodo.veicTracao.capM3 = 80;
  auto& c = m.rodo.veicTracao.condutor.Add();
  c.xNome = "João da Silva";
  c.CPF = "12345678909";
  m.rodo.veicTracao.tpRod = trTruck;
  m.rodo.veicTracao.tpCar = tcAberta;
  m.rodo.veicTracao.UF = "SP";
  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 4314902;
  mun.xMunDescarga = "Porto Alegre";
  mun.infNFe.Add().chNFe = ChaveDocumento(55, 10);
  auto& nfe = mun.infNFe.Add();
  nfe.chNFe = ChaveDocumento(55, 11);
  nfe.SegCodBarra = "12345678901234567890123456789012345678901234";
  PreencherUnidade(nfe.infUnidTransp.Add());
  auto& nf = mun.infNF.Add();
  nf.CNPJ = "11444777000161";
  nf.UF = "SP";
  nf.nNF = 4567;
  nf.serie = 2;
  nf.dEmi = EncodeDate(2014, 3, 4);
  nf.vNF = 1234.56;
  nf.PIN = 1234;
  // Two NF-e keys and one paper NF, matching the lists above.
  m.tot.qNFe = 2;
  m.tot.qNF = 1;
}

// Smallest model, with one destination town and one CT-e. Most writer tests start from it and
// change one value.
inline void ModeloAereo(TMDFe& m) {
  PreencherBase(m, moAereo, teTransportadora);
  m.Ide.UFFim = "RJ";
  m.aereo.nac = 1234;
  m.aereo.matr = 123456;
  m.aereo.nVoo = "AB1234";
  m.aereo.cAerEmb = "SBGR";
  m.aereo.cAerDes = "SBGL";
  m.aereo.dVoo = EncodeDate(2014, 3, 6);
  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 3304557;
  mun.xMunDescarga = "Rio de Janeiro";
  mun.infCTe.Add().chCTe = ChaveDocumento(57, 20);
  m.tot.qCTe = 1;
}

// Carrier by water with both a CT-e and a transported MDF-e in the same town, each counted once in
// tot.
inline void ModeloAquaviario(TMDFe& m) {
  PreencherBase(m, moAquaviario, teTransportadora);
  m.Ide.UFFim = "AM";
  Taquav& a = m.aquav;
  a.CNPJAgeNav = "11444777000161";
  a.tpEmb = "01";
  a.cEmbar = "EMB001";
  a.xEmbar = "Navio Um";
  a.nViagem = "V123";
  a.cPrtEmb = "BRSSZ";
  a.cPrtDest = "BRMAO";
  auto& tc = a.infTermCarreg.Add();
  tc.cTermCarreg = "TERM01";
  tc.xTermCarreg = "Terminal Um";
  auto& td = a.infTermDescarreg.Add();
  td.cTermDescarreg = "TERM02";
  td.xTermDescarreg = "Terminal Dois";
  a.infEmbComb.Add().cEmbComb = "BALSA01";
  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 1302603;
  mun.xMunDescarga = "Manaus";
  mun.infCTe.Add().chCTe = ChaveDocumento(57, 30);
  auto& transp = mun.infMDFeTransp.Add();
  transp.chMDFe = ChaveDocumento(58, 31);
  PreencherUnidade(transp.infUnidTransp.Add());
  m.tot.qCTe = 1;
  m.tot.qMDFe = 1;
}

inline void ModeloFerroviario(TMDFe& m) {
  PreencherBase(m, moFerroviario, teTransportadora);
  m.Ide.UFFim = "MG";
  Tferrov& f = m.ferrov;
  f.xPref = "ABC123";
  f.dhTrem = EncodeDateTime(2014, 3, 5, 10, 0, 0);
  f.xOri = "SPO";
  f.xDest = "BHZ";
  // Equals the two wagons added below; the second leaves nSeq unset.
  f.qVag = 2;
  auto& v1 = f.vag.Add();
  v1.serie = "ABC";
  v1.nVag = 12345678;
  v1.nSeq = 1;
  v1.TU = 60.5;
  auto& v2 = f.vag.Add();
  v2.serie = "ABD";
  v2.nVag = 87654321;
  v2.TU = 58.125;
  auto& mun = m.infDoc.infMunDescarga.Add();
  mun.cMunDescarga = 3106200;
  mun.xMunDescarga = "Belo Horizonte";
  mun.infCTe.Add().chCTe = ChaveDocumento(57, 40);
  m.tot.qCTe = 1;
}

inline std::string CaminhoFixture(const std::string& nome) {
  // VKMDFE_SOURCE_DIR must be defined by the build; fixtures are found from it whatever the
  // working directory.
  return std::string(VKMDFE_SOURCE_DIR) + "/tests/fixtures/xml/" + nome;
}

inline std::string LerArquivo(const std::string& caminho) {
  // Binary mode keeps CR bytes. A file that cannot be opened yields an empty string, which callers
  // treat as a missing fixture.
  std::ifstream f(caminho, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The golden text (a final line break of the file is not part of it). With VKMDFE_GRAVAR_GOLDEN
// set, the file is rewritten from `atual` first; review the difference before keeping it.
inline std::string Golden(const std::string& nome, const std::string& atual) {
  const std::string caminho = CaminhoFixture(nome);
  // Only the presence of the variable is checked, so even an empty value turns rewriting on.
  if (std::getenv("VKMDFE_GRAVAR_GOLDEN")) {
    std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
    // The line break added here is removed again below, so the file ends with one while the
    // compared text does not.
    std::ofstream(caminho, std::ios::binary) << atual << "\n";
  }
  std::string s = LerArquivo(caminho);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace vk::teste
