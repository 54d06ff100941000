/*
 * Fills the TMDFe model from the text in Leitor by text search rather than a parsed tree. LerXml
 * first cuts out the Id value, then checks the infMDFe start tag for versao="3.00". Layout 3.00
 * goes to LerXml300; any other layout runs a fixed chain of Ler* methods, one per top-level group.
 * Each method makes a group current with Leitor.rExtrai and reads that group's fields through
 * TCampos before it extracts any sub-group. A repeated group is walked by a 1-based index until
 * rExtrai returns empty, and each hit appends one item with Add.
 */
#include "mdfe/mdfe_r.h"

#include "core/errors.h"

namespace vk {
namespace {

// Short readers of the current group.
struct TCampos {
  // Holds only a reference to the reader. Each method makes one rCampo lookup in whatever group is
  // current when it is called, so a TCampos built before rExtrai still sees the group extracted
  // after it.
  const TLeitor& l;
  // parada is passed to rCampo as the stop tag; LerRodo uses it for RNTRC.
  std::string S(std::string_view tag, std::string_view parada = "") const {
    return l.rCampo(tcStr, tag, parada).AsString();
  }
  int I(std::string_view tag) const { return l.rCampo(tcInt, tag).AsInteger(); }
  // A text field converted to a number: "01234567" reads as 1234567, non-digits throw.
  int N(std::string_view tag) const { return l.rCampo(tcStr, tag).AsInteger(); }
  double D(TpcnTipoCampo tipo, std::string_view tag) const { return l.rCampo(tipo, tag).AsFloat(); }
  TDateTime DT(TpcnTipoCampo tipo, std::string_view tag) const { return l.rCampo(tipo, tag).AsDateTime(); }
};

template <class E>
E Enum(E (*conv)(bool&, std::string_view), const std::string& s) {
  // The flag that conv sets is never checked, so a failed conversion raises nothing here.
  bool ok = false;
  return conv(ok, s);  // an absent or unknown code gives the first member
}

}  // namespace

// Trace for subgrupos {"prop"} on "<placa>A</placa><prop><UF>SP</UF></prop><UF>RJ</UF>": "<prop"
// is found and followed by '>', the first "</prop>" after it is found, and the whole span is
// erased. That leaves "<placa>A</placa><UF>RJ</UF>", so a UF lookup yields RJ. Only the local copy
// is edited, and SetGrupo makes it the current group.
void TMDFeR::GrupoSemSubgrupos(std::string_view grupo, std::initializer_list<std::string_view> subgrupos) {
  std::string texto(grupo);
  for (std::string_view sub : subgrupos) {
    std::string abre = "<";
    abre += sub;
    std::string fecha = "</";
    fecha += sub;
    fecha += '>';
    std::size_t de = 0;
    while ((de = texto.find(abre, de)) != std::string::npos) {
      const std::size_t depois = de + abre.size();
      // An opening tag counts only when '>' or ' ' follows the name, so "<propX" is stepped over
      // when looking for "prop". A self-closing "<prop/>" is stepped over too and stays in the
      // text.
      if (depois < texto.size() && texto[depois] != '>' && texto[depois] != ' ') {
        de = depois;
        continue;
      }
      const std::size_t ate = texto.find(fecha, depois);
      // With no closing tag after the opening, the search for this sub-group stops and the rest of
      // the text is kept.
      if (ate == std::string::npos) break;
      // de is not advanced, because the text after the erased span moves down to de and the next
      // find starts right there.
      texto.erase(de, ate + fecha.size() - de);
    }
  }
  Leitor.SetGrupo(std::move(texto));
}

bool TMDFeR::LerXml() {
  const std::string& arquivo = Leitor.Arquivo();
  // The search for Id= starts at offset 5, and a text of 5 chars or fewer counts as not found. The
  // value is the text between the next two double quotes: for Id="MDFe123", ID becomes MDFe123.
  const std::size_t id = arquivo.size() > 5 ? arquivo.find("Id=", 5) : std::string::npos;
  if (id == std::string::npos) throw EVKException("Não encontrei inicio do URI: Id=");
  const std::size_t a1 = arquivo.find('"', id + 3);
  if (a1 == std::string::npos) throw EVKException("Não encontrei inicio do URI: aspas inicial");
  const std::size_t a2 = arquivo.find('"', a1 + 1);
  if (a2 == std::string::npos) throw EVKException("Não encontrei inicio do URI: aspas final");
  MDFe.infMDFe.ID = arquivo.substr(a1 + 1, a2 - a1 - 1);

  // The layout is the versao attribute of the infMDFe start tag.
  const std::size_t inf = arquivo.find("<infMDFe");
  // Only the infMDFe start tag is checked, from "<infMDFe" to its first '>'; versao="3.00"
  // anywhere else does not count. With no infMDFe, or another value such as "3.0", the 1.00 branch
  // is taken.
  const std::size_t fimTag = inf == std::string::npos ? inf : arquivo.find('>', inf);
  if (fimTag != std::string::npos &&
      std::string_view(arquivo).substr(inf, fimTag - inf).find("versao=\"3.00\"") != std::string_view::npos) {
    // Versao is stored before LerXml300 runs, so it stays set if a later read throws.
    MDFe.Versao = vl300;
    LerXml300();
    return true;
  }
  MDFe.Versao = vl100;

  // Readers of optional groups return early when their group is absent, so for example a text
  // without protMDFe leaves procMDFe untouched.
  LerIde();
  LerEmit();
  LerInfModal();
  LerInfDoc();
  LerTot();
  LerLacresAutXMLInfAdic();
  LerAssinatura();
  LerProtocolo();
  return true;
}

void TMDFeR::LerIde() {
  const TCampos c{Leitor};
  // Level 1 is a child of infMDFe; deeper groups below use 2, 3 and so on by nesting.
  if (Leitor.rExtrai(1, "ide").empty()) return;
  Tide& ide = MDFe.Ide;
  ide.cUF = c.I("cUF");
  ide.tpAmb = Enum(StrToTpAmb, c.S("tpAmb"));
  ide.tpEmit = Enum(StrToTpEmitente, c.S("tpEmit"));
  ide.modelo = c.S("mod");
  ide.serie = c.I("serie");
  ide.nMDF = c.I("nMDF");
  ide.cMDF = c.N("cMDF");
  ide.cDV = c.I("cDV");
  ide.modal = Enum(StrToModal, c.S("modal"));
  ide.dhEmi = c.DT(tcDatHor, "dhEmi");
  ide.tpEmis = Enum(StrToTpEmis, c.S("tpEmis"));
  ide.procEmi = Enum(StrToprocEmi, c.S("procEmi"));
  ide.verProc = c.S("verProc");
  ide.UFIni = c.S("UFIni");
  ide.UFFim = c.S("UFFim");
  // i is 1-based and the loop ends at the first index that rExtrai does not find. So n matches
  // fill n items, in document order.
  for (int i = 1; !Leitor.rExtrai(2, "infMunCarrega", "", i).empty(); ++i) {
    auto& m = ide.infMunCarrega.Add();
    m.cMunCarrega = c.I("cMunCarrega");
    m.xMunCarrega = c.S("xMunCarrega");
  }
  for (int i = 1; !Leitor.rExtrai(2, "infPercurso", "", i).empty(); ++i) ide.infPercurso.Add().UFPer = c.S("UFPer");
}

void TMDFeR::LerEmit() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(1, "emit").empty()) return;
  Temit& e = MDFe.emit;
  e.CNPJ = c.S("CNPJ");
  e.IE = c.S("IE");
  e.xNome = c.S("xNome");
  e.xFant = c.S("xFant");
  // Without enderEmit the address keeps its prior values, while the name fields above are already
  // set.
  if (Leitor.rExtrai(2, "enderEmit").empty()) return;
  TenderEmit& d = e.enderEmit;
  d.xLgr = c.S("xLgr");
  d.nro = c.S("nro");
  d.xCpl = c.S("xCpl");
  d.xBairro = c.S("xBairro");
  d.cMun = c.I("cMun");
  d.xMun = c.S("xMun");
  d.CEP = c.I("CEP");
  d.UF = c.S("UF");
  d.fone = c.S("fone");
  d.email = c.S("email");
}

void TMDFeR::LerInfModal() {
  // All four modal readers are called. Each returns at once unless its own level 2 group is found,
  // so only the modals present fill their parts.
  if (Leitor.rExtrai(1, "infModal").empty()) return;
  LerRodo();
  LerAereo();
  LerAquav();
  LerFerrov();
}

void TMDFeR::LerProp(Tprop& prop) {
  const TCampos c{Leitor};
  // The caller extracts prop before calling, so these lookups read the owner, not the vehicle.
  prop.CNPJCPF = Leitor.rCampoCNPJCPF();
  prop.RNTRC = c.S("RNTRC");
  prop.xNome = c.S("xNome");
  prop.IE = c.S("IE");
  prop.UF = c.S("UF");
  prop.tpProp = Enum(StrToTpProp, c.S("tpProp"));
}

void TMDFeR::LerRodo() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(2, "rodo").empty()) return;
  Trodo& rodo = MDFe.rodo;
  // prop also holds an RNTRC (LerProp reads one), so "prop" is passed as the stop tag. RNTRC and
  // CIOT are read before veicTracao is extracted, while rodo is still current.
  rodo.RNTRC = c.S("RNTRC", "prop");
  rodo.CIOT = c.S("CIOT");

  const std::string_view tracao = Leitor.rExtrai(3, "veicTracao");
  if (!tracao.empty()) {
    TveicTracao& v = rodo.veicTracao;
    // prop is cut because it also has a UF (see LerProp), which could otherwise be found instead
    // of the vehicle's own UF.
    GrupoSemSubgrupos(tracao, {"prop", "condutor"});
    v.cInt = c.S("cInt");
    v.placa = c.S("placa");
    v.tara = c.I("tara");
    v.capKG = c.I("capKG");
    v.capM3 = c.I("capM3");
    v.tpRod = Enum(StrToTpRodado, c.S("tpRod"));
    v.tpCar = Enum(StrToTpCarroceria, c.S("tpCar"));
    v.UF = c.S("UF");
    // prop is read after every vehicle field, because extracting it changes the current group.
    if (!Leitor.rExtrai(4, "prop").empty()) LerProp(v.prop);
    for (int i = 1; !Leitor.rExtrai(4, "condutor", "", i).empty(); ++i) {
      auto& d = v.condutor.Add();
      d.xNome = c.S("xNome");
      d.CPF = c.S("CPF");
    }
  }
  for (int i = 1;; ++i) {
    // The extracted text is kept in a variable because GrupoSemSubgrupos needs it.
    const std::string_view reboque = Leitor.rExtrai(3, "veicReboque", "", i);
    if (reboque.empty()) break;
    auto& r = rodo.veicReboque.Add();
    GrupoSemSubgrupos(reboque, {"prop"});
    r.cInt = c.S("cInt");
    r.placa = c.S("placa");
    r.tara = c.I("tara");
    r.capKG = c.I("capKG");
    r.capM3 = c.I("capM3");
    r.tpCar = Enum(StrToTpCarroceria, c.S("tpCar"));
    r.UF = c.S("UF");
    if (!Leitor.rExtrai(4, "prop").empty()) LerProp(r.prop);
  }
  // disp items are read only inside a present valePed; with no valePed the list stays empty.
  if (!Leitor.rExtrai(3, "valePed").empty()) {
    for (int i = 1; !Leitor.rExtrai(4, "disp", "", i).empty(); ++i) {
      auto& d = rodo.valePed.disp.Add();
      d.CNPJForn = c.S("CNPJForn");
      d.CNPJPg = c.S("CNPJPg");
      d.nCompra = c.S("nCompra");
    }
  }
}

void TMDFeR::LerAereo() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(2, "aereo").empty()) return;
  Taereo& a = MDFe.aereo;
  a.nac = c.I("nac");
  a.matr = c.I("matr");
  a.nVoo = c.S("nVoo");
  a.cAerEmb = c.S("cAerEmb");
  a.cAerDes = c.S("cAerDes");
  a.dVoo = c.DT(tcDat, "dVoo");
}

void TMDFeR::LerAquav() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(2, "aquav").empty()) return;
  Taquav& a = MDFe.aquav;
  a.CNPJAgeNav = c.S("CNPJAgeNav");
  a.tpEmb = c.S("tpEmb");
  a.cEmbar = c.S("cEmbar");
  a.xEmbar = c.S("xEmbar");
  // The model field nViagem is filled from the tag nViag.
  a.nViagem = c.S("nViag");
  a.cPrtEmb = c.S("cPrtEmb");
  a.cPrtDest = c.S("cPrtDest");
  for (int i = 1; !Leitor.rExtrai(3, "infTermCarreg", "", i).empty(); ++i) {
    auto& t = a.infTermCarreg.Add();
    t.cTermCarreg = c.S("cTermCarreg");
    t.xTermCarreg = c.S("xTermCarreg");
  }
  for (int i = 1; !Leitor.rExtrai(3, "infTermDescarreg", "", i).empty(); ++i) {
    auto& t = a.infTermDescarreg.Add();
    t.cTermDescarreg = c.S("cTermDescarreg");
    t.xTermDescarreg = c.S("xTermDescarreg");
  }
  for (int i = 1; !Leitor.rExtrai(3, "infEmbComb", "", i).empty(); ++i) a.infEmbComb.Add().cEmbComb = c.S("cEmbComb");
}

void TMDFeR::LerFerrov() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(2, "ferrov").empty()) return;
  Tferrov& f = MDFe.ferrov;
  if (!Leitor.rExtrai(3, "trem").empty()) {
    f.xPref = c.S("xPref");
    f.dhTrem = c.DT(tcDatHor, "dhTrem");
    f.xOri = c.S("xOri");
    f.xDest = c.S("xDest");
    f.qVag = c.I("qVag");
  }
  for (int i = 1; !Leitor.rExtrai(3, "vag", "", i).empty(); ++i) {
    auto& v = f.vag.Add();
    v.serie = c.S("serie");
    v.nVag = c.I("nVag");
    v.nSeq = c.I("nSeq");
    v.TU = c.D(tcDe3, "TU");
  }
}

template <class C>
void TMDFeR::LerUnidTransp(C& unidades) {
  // Template so that one body fills the infUnidTransp list of each document kind; C only needs an
  // Add that returns an item with these members. The fixed level 4 assumes the document group is
  // at level 3, as in LerInfDoc.
  const TCampos c{Leitor};
  for (int i = 1;; ++i) {
    const std::string_view unidade = Leitor.rExtrai(4, "infUnidTransp", "", i);
    if (unidade.empty()) break;
    auto& u = unidades.Add();
    u.tpUnidTransp = Enum(StrToUnidTransp, c.S("tpUnidTransp"));
    u.idUnidTransp = c.S("idUnidTransp");
    // The cut comes after tpUnidTransp and idUnidTransp are read. qtdRat is also a field of
    // infUnidCarga, so without the cut the unit's qtdRat could come from a cargo item written
    // before it.
    GrupoSemSubgrupos(unidade, {"infUnidCarga"});
    u.qtdRat = c.D(tcDe2, "qtdRat");
    for (int k = 1; !Leitor.rExtrai(5, "lacUnidTransp", "", k).empty(); ++k) u.lacUnidTransp.Add().nLacre = c.S("nLacre");
    // Cargo items are one level below the unit (5), and their seals one below that (6).
    for (int k = 1; !Leitor.rExtrai(5, "infUnidCarga", "", k).empty(); ++k) {
      auto& carga = u.infUnidCarga.Add();
      carga.tpUnidCarga = Enum(StrToUnidCarga, c.S("tpUnidCarga"));
      carga.idUnidCarga = c.S("idUnidCarga");
      carga.qtdRat = c.D(tcDe2, "qtdRat");
      for (int j = 1; !Leitor.rExtrai(6, "lacUnidCarga", "", j).empty(); ++j) carga.lacUnidCarga.Add().nLacre = c.S("nLacre");
    }
  }
}

void TMDFeR::LerInfDoc() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(1, "infDoc").empty()) return;
  for (int i = 1; !Leitor.rExtrai(2, "infMunDescarga", "", i).empty(); ++i) {
    auto& m = MDFe.infDoc.infMunDescarga.Add();
    // The municipality fields are read before the document loops, since those loops replace the
    // current group.
    m.cMunDescarga = c.I("cMunDescarga");
    m.xMunDescarga = c.S("xMunDescarga");
    // The five document kinds are read in turn, each with its own index from 1. So within a
    // municipality the model groups documents by kind, not by their order in the text.
    for (int k = 1; !Leitor.rExtrai(3, "infCTe", "", k).empty(); ++k) {
      auto& d = m.infCTe.Add();
      d.chCTe = c.S("chCTe");
      d.SegCodBarra = c.S("SegCodBarra");
      LerUnidTransp(d.infUnidTransp);
    }
    for (int k = 1; !Leitor.rExtrai(3, "infCT", "", k).empty(); ++k) {
      auto& d = m.infCT.Add();
      d.nCT = c.S("nCT");
      d.serie = c.I("serie");
      d.subser = c.I("subser");
      d.dEmi = c.DT(tcDat, "dEmi");
      d.vCarga = c.D(tcDe2, "vCarga");
      LerUnidTransp(d.infUnidTransp);
    }
    for (int k = 1; !Leitor.rExtrai(3, "infNFe", "", k).empty(); ++k) {
      auto& d = m.infNFe.Add();
      d.chNFe = c.S("chNFe");
      d.SegCodBarra = c.S("SegCodBarra");
      LerUnidTransp(d.infUnidTransp);
    }
    for (int k = 1; !Leitor.rExtrai(3, "infNF", "", k).empty(); ++k) {
      auto& d = m.infNF.Add();
      d.CNPJ = c.S("CNPJ");
      d.UF = c.S("UF");
      // nNF goes through N, so it is converted from text.
      d.nNF = c.N("nNF");
      d.serie = c.I("serie");
      d.dEmi = c.DT(tcDat, "dEmi");
      d.vNF = c.D(tcDe2, "vNF");
      d.PIN = c.I("PIN");
      LerUnidTransp(d.infUnidTransp);
    }
    for (int k = 1; !Leitor.rExtrai(3, "infMDFeTransp", "", k).empty(); ++k) {
      auto& d = m.infMDFeTransp.Add();
      d.chMDFe = c.S("chMDFe");
      LerUnidTransp(d.infUnidTransp);
    }
  }
}

void TMDFeR::LerTot() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(1, "tot").empty()) return;
  Ttot& t = MDFe.tot;
  // Layout 1.00 also reads qCT and qNF, which LerTotEtc300 does not.
  t.qCTe = c.I("qCTe");
  t.qCT = c.I("qCT");
  t.qNFe = c.I("qNFe");
  t.qNF = c.I("qNF");
  t.qMDFe = c.I("qMDFe");
  t.vCarga = c.D(tcDe2, "vCarga");
  t.cUnid = Enum(StrToUnidMed, c.S("cUnid"));
  t.qCarga = c.D(tcDe4, "qCarga");
}

void TMDFeR::LerLacresAutXMLInfAdic() {
  const TCampos c{Leitor};
  // Each lacres or autXML found at level 1 appends one item.
  for (int i = 1; !Leitor.rExtrai(1, "lacres", "", i).empty(); ++i) MDFe.lacres.Add().nLacre = c.S("nLacre");
  for (int i = 1; !Leitor.rExtrai(1, "autXML", "", i).empty(); ++i) MDFe.autXML.Add().CNPJCPF = Leitor.rCampoCNPJCPF();
  if (!Leitor.rExtrai(1, "infAdic").empty()) {
    MDFe.infAdic.infAdFisco = c.S("infAdFisco");
    MDFe.infAdic.infCpl = c.S("infCpl");
  }
}

void TMDFeR::LerAssinatura() {
  const TCampos c{Leitor};
  // Unlike the other readers, this one extracts no group. It calls GrupoArquivo, then takes the
  // URI as an attribute through rAtributo and the other three values as fields.
  Leitor.GrupoArquivo();
  TSignature& s = MDFe.signature;
  s.URI = Leitor.rAtributo("Reference URI=");
  s.DigestValue = c.S("DigestValue");
  s.SignatureValue = c.S("SignatureValue");
  s.X509Certificate = c.S("X509Certificate");
}

void TMDFeR::LerProtocolo() {
  const TCampos c{Leitor};
  // Without protMDFe, procMDFe keeps its prior values.
  if (Leitor.rExtrai(1, "protMDFe").empty()) return;
  TProcMDFe& p = MDFe.procMDFe;
  p.tpAmb = Enum(StrToTpAmb, c.S("tpAmb"));
  p.verAplic = c.S("verAplic");
  p.chMDFe = c.S("chMDFe");
  p.dhRecbto = c.DT(tcDatHor, "dhRecbto");
  p.nProt = c.S("nProt");
  p.digVal = c.S("digVal");
  p.cStat = c.I("cStat");
  p.xMotivo = c.S("xMotivo");
}

}  // namespace vk
