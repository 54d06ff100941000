// Reader of layout 3.00. Date-times are read as the issuer's local time (the offset is the one of
// the issuer's state and the writer derives it again); the protocol's offset is kept as sent.
#include <utility>

#include "core/errors.h"
#include "mdfe/leiaute300.h"
#include "mdfe/mdfe_r.h"

namespace vk {
namespace {

// The same lookups as the 1.00 reader, without the stop tag, plus B. B is true only for the exact
// text "1", so an absent flag, "0" or "true" all read as false.
struct TCampos {
  const TLeitor& l;
  std::string S(std::string_view tag) const { return l.rCampo(tcStr, tag).AsString(); }
  int I(std::string_view tag) const { return l.rCampo(tcInt, tag).AsInteger(); }
  int N(std::string_view tag) const { return l.rCampo(tcStr, tag).AsInteger(); }
  double D(TpcnTipoCampo tipo, std::string_view tag) const { return l.rCampo(tipo, tag).AsFloat(); }
  TDateTime DT(TpcnTipoCampo tipo, std::string_view tag) const { return l.rCampo(tipo, tag).AsDateTime(); }
  bool B(std::string_view tag) const { return S(tag) == "1"; }
};

template <class E>
E Enum(E (*conv)(bool&, std::string_view), const std::string& s) {
  bool ok = false;
  return conv(ok, s);
}

// A value written inside CDATA (as some issuers do with the QR code) is taken as is.
std::string SemCDATA(std::string s) {
  // Trace: "<![CDATA[abc]]>" has the prefix, is 15 chars (at least 12) and ends in "]]>", so "abc"
  // is returned. "<![CDATA[]]>" gives an empty string, and a value with the prefix but no "]]>"
  // comes back unchanged.
  constexpr std::string_view abre = "<![CDATA[";
  if (s.compare(0, abre.size(), abre) == 0 && s.size() >= abre.size() + 3 && s.compare(s.size() - 3, 3, "]]>") == 0)
    return s.substr(abre.size(), s.size() - abre.size() - 3);
  return s;
}

// True when the document group holds its key and nothing else (the usual case, thousands of times
// in a large manifest), so the lookups of the optional fields and sub-groups can be skipped.
bool SoAChave(std::string_view doc, std::string_view tagChave) {
  // Only the first closing tag of the key is checked. Trace: in
  // "<infCTe><chCTe>K</chCTe></infCTe>", "</" follows "</chCTe>", so the result is true. With
  // "<SegCodBarra>" or a line break after it, or with no key at all, the result is false and the
  // full read runs, so layout only costs speed.
  const std::string fecha = "</" + std::string(tagChave) + ">";
  const std::size_t p = doc.find(fecha);
  return p != std::string_view::npos && doc.compare(p + fecha.size(), 2, "</") == 0;
}

}  // namespace

void TMDFeR::LerXml300() {
  LerIde300();
  LerEmit300();
  // The modal readers run only when infModal is found, and each then returns unless its own group
  // is present.
  if (!Leitor.rExtrai(1, "infModal").empty()) {
    LerRodo300();
    LerAereo300();
    LerAquav300();
    LerFerrov300();
  }
  LerInfDoc300();
  // The groups after infDoc are read from the text that follows it, so that none of their lookups
  // scans the document list again (most of a large manifest). The whole text is back in Leitor
  // afterwards, also when a value fails to convert.
  const std::size_t fimDoc = Leitor.Arquivo().find("</infDoc>");
  TLeitor cauda;
  if (fimDoc != std::string::npos) {
    // 9 is the length of "</infDoc>", so the tail starts right after the first closing infDoc tag.
    // With no such tag nothing is swapped, and the later groups are read from the whole text.
    cauda.SetArquivo(Leitor.Arquivo().substr(fimDoc + 9));
    std::swap(Leitor, cauda);
  }
  // The guard is declared after the swap and swaps back in its destructor. So Leitor holds the
  // whole text again on return and also when one of the four reads below throws. A reader added
  // here can find only groups placed after infDoc.
  struct TDevolve {
    TLeitor& a;
    TLeitor& b;
    bool trocado;
    ~TDevolve() {
      if (trocado) std::swap(a, b);
    }
  } devolve{Leitor, cauda, fimDoc != std::string::npos};
  LerSegProdPred();
  LerTotEtc300();
  // LerAssinatura is shared with layout 1.00 and here runs on the tail that Leitor holds.
  LerAssinatura();
  LerProtocolo300();
}

void TMDFeR::LerIde300() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(1, "ide").empty()) return;
  Tide& ide = MDFe.Ide;
  ide.cUF = c.I("cUF");
  ide.tpAmb = Enum(StrToTpAmb, c.S("tpAmb"));
  ide.tpEmit = Enum(StrToTpEmitente, c.S("tpEmit"));
  // tpTransp, dhIniViagem and the two indicators are the ide fields this reader adds over LerIde.
  ide.tpTransp = c.I("tpTransp");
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
  ide.dhIniViagem = c.DT(tcDatHor, "dhIniViagem");
  ide.indCanalVerde = c.B("indCanalVerde");
  ide.indCarregaPosterior = c.B("indCarregaPosterior");
  for (int i = 1; !Leitor.rExtrai(2, "infMunCarrega", "", i).empty(); ++i) {
    auto& m = ide.infMunCarrega.Add();
    m.cMunCarrega = c.I("cMunCarrega");
    m.xMunCarrega = c.S("xMunCarrega");
  }
  for (int i = 1; !Leitor.rExtrai(2, "infPercurso", "", i).empty(); ++i) ide.infPercurso.Add().UFPer = c.S("UFPer");
}

void TMDFeR::LerEmit300() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(1, "emit").empty()) return;
  Temit& e = MDFe.emit;
  e.CNPJ = c.S("CNPJ");
  // CNPJ and CPF are looked up separately, and the model stores both results.
  e.CPF = c.S("CPF");
  e.IE = c.S("IE");
  e.xNome = c.S("xNome");
  e.xFant = c.S("xFant");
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

// ---------------------------------------------------------------------------------------------

void TMDFeR::LerInfPag(TinfPagCollectionItem& p, int nivel) {
  const TCampos c{Leitor};
  // The current group is the infPag the caller extracted. Cutting Comp, infPrazo and infBanc
  // before the lookups keeps each field below to infPag's own text.
  GrupoSemSubgrupos(Leitor.Grupo(), {"Comp", "infPrazo", "infBanc"});
  p.xNome = c.S("xNome");
  p.CNPJCPF = Leitor.rCampoCNPJCPF();
  p.idEstrangeiro = c.S("idEstrangeiro");
  p.vContrato = c.D(tcDe2, "vContrato");
  p.indAltoDesemp = c.B("indAltoDesemp");
  p.indPag = c.I("indPag");
  p.vAdiant = c.D(tcDe2, "vAdiant");
  p.indAntecipaAdiant = c.B("indAntecipaAdiant");
  p.tpAntecip = c.S("tpAntecip");
  // nivel is the level of infPag, so its sub-groups are extracted at nivel + 1; LerInfANTT passes
  // 4.
  for (int k = 1; !Leitor.rExtrai(nivel + 1, "Comp", "", k).empty(); ++k) {
    auto& comp = p.Comp.Add();
    comp.tpComp = c.S("tpComp");
    comp.vComp = c.D(tcDe2, "vComp");
    comp.xComp = c.S("xComp");
  }
  for (int k = 1; !Leitor.rExtrai(nivel + 1, "infPrazo", "", k).empty(); ++k) {
    auto& z = p.infPrazo.Add();
    z.nParcela = c.I("nParcela");
    z.dVenc = c.DT(tcDat, "dVenc");
    z.vParcela = c.D(tcDe2, "vParcela");
  }
  if (!Leitor.rExtrai(nivel + 1, "infBanc").empty()) {
    p.infBanc.codBanco = c.S("codBanco");
    p.infBanc.codAgencia = c.S("codAgencia");
    p.infBanc.CNPJIPEF = c.S("CNPJIPEF");
    p.infBanc.PIX = c.S("PIX");
  }
}

void TMDFeR::LerInfANTT() {
  const TCampos c{Leitor};
  Trodo& rodo = MDFe.rodo;
  if (Leitor.rExtrai(3, "infANTT").empty()) return;
  // Here RNTRC comes from infANTT, while layout 1.00 reads it from rodo with prop as the stop tag.
  rodo.RNTRC = c.S("RNTRC");
  for (int i = 1; !Leitor.rExtrai(4, "infCIOT", "", i).empty(); ++i) {
    auto& ciot = rodo.infCIOT.Add();
    ciot.CIOT = c.S("CIOT");
    ciot.CNPJCPF = Leitor.rCampoCNPJCPF();
  }
  if (!Leitor.rExtrai(4, "valePed").empty()) {
    // categCombVeic is read while valePed is current, before the disp loop replaces that group.
    rodo.valePed.categCombVeic = c.S("categCombVeic");
    for (int i = 1; !Leitor.rExtrai(5, "disp", "", i).empty(); ++i) {
      auto& d = rodo.valePed.disp.Add();
      d.CNPJForn = c.S("CNPJForn");
      d.CNPJPg = c.S("CNPJPg");
      d.CPFPg = c.S("CPFPg");
      d.nCompra = c.S("nCompra");
      d.vValePed = c.D(tcDe2, "vValePed");
      d.tpValePed = c.S("tpValePed");
    }
  }
  for (int i = 1; !Leitor.rExtrai(4, "infContratante", "", i).empty(); ++i) {
    auto& ct = rodo.infContratante.Add();
    ct.xNome = c.S("xNome");
    ct.CNPJCPF = Leitor.rCampoCNPJCPF();
    ct.idEstrangeiro = c.S("idEstrangeiro");
    // infContrato is looked for at level 5, once for each contractor.
    if (!Leitor.rExtrai(5, "infContrato").empty()) {
      ct.infContrato.NroContrato = c.S("NroContrato");
      ct.infContrato.vContratoGlobal = c.D(tcDe2, "vContratoGlobal");
    }
  }
  // Each infPag at level 4 appends one item, filled by LerInfPag at that level.
  for (int i = 1; !Leitor.rExtrai(4, "infPag", "", i).empty(); ++i) LerInfPag(rodo.infPag.Add(), 4);
}

void TMDFeR::LerVeiculo300() {
  const TCampos c{Leitor};
  Trodo& rodo = MDFe.rodo;
  // This is the vehicle walk of the 1.00 LerRodo, with RENAVAM added to both vehicle kinds;
  // LerProp is shared by both layouts.
  const std::string_view tracao = Leitor.rExtrai(3, "veicTracao");
  if (!tracao.empty()) {
    TveicTracao& v = rodo.veicTracao;
    GrupoSemSubgrupos(tracao, {"prop", "condutor"});
    v.cInt = c.S("cInt");
    v.placa = c.S("placa");
    v.RENAVAM = c.S("RENAVAM");
    v.tara = c.I("tara");
    v.capKG = c.I("capKG");
    v.capM3 = c.I("capM3");
    v.tpRod = Enum(StrToTpRodado, c.S("tpRod"));
    v.tpCar = Enum(StrToTpCarroceria, c.S("tpCar"));
    v.UF = c.S("UF");
    if (!Leitor.rExtrai(4, "prop").empty()) LerProp(v.prop);
    for (int i = 1; !Leitor.rExtrai(4, "condutor", "", i).empty(); ++i) {
      auto& d = v.condutor.Add();
      d.xNome = c.S("xNome");
      d.CPF = c.S("CPF");
    }
  }
  for (int i = 1;; ++i) {
    const std::string_view reboque = Leitor.rExtrai(3, "veicReboque", "", i);
    if (reboque.empty()) break;
    auto& r = rodo.veicReboque.Add();
    GrupoSemSubgrupos(reboque, {"prop"});
    r.cInt = c.S("cInt");
    r.placa = c.S("placa");
    r.RENAVAM = c.S("RENAVAM");
    r.tara = c.I("tara");
    r.capKG = c.I("capKG");
    r.capM3 = c.I("capM3");
    r.tpCar = Enum(StrToTpCarroceria, c.S("tpCar"));
    r.UF = c.S("UF");
    if (!Leitor.rExtrai(4, "prop").empty()) LerProp(r.prop);
  }
}

void TMDFeR::LerRodo300() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(2, "rodo").empty()) return;
  // codAgPorto belongs to rodo itself, so it is read before LerInfANTT, whose rExtrai calls change
  // the current group. lacRodo is read last, at level 3.
  MDFe.rodo.codAgPorto = c.S("codAgPorto");
  LerInfANTT();
  LerVeiculo300();
  for (int i = 1; !Leitor.rExtrai(3, "lacRodo", "", i).empty(); ++i) MDFe.rodo.lacRodo.Add().nLacre = c.S("nLacre");
}

void TMDFeR::LerAereo300() {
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

void TMDFeR::LerAquav300() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(2, "aquav").empty()) return;
  Taquav& a = MDFe.aquav;
  // irin, prtTrans, tpNav and MMSI are read only in this layout, and nViag still fills nViagem.
  a.irin = c.S("irin");
  a.tpEmb = c.S("tpEmb");
  a.cEmbar = c.S("cEmbar");
  a.xEmbar = c.S("xEmbar");
  a.nViagem = c.S("nViag");
  a.cPrtEmb = c.S("cPrtEmb");
  a.cPrtDest = c.S("cPrtDest");
  a.prtTrans = c.S("prtTrans");
  a.tpNav = c.S("tpNav");
  a.MMSI = c.S("MMSI");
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
  for (int i = 1; !Leitor.rExtrai(3, "infEmbComb", "", i).empty(); ++i) {
    auto& e = a.infEmbComb.Add();
    e.cEmbComb = c.S("cEmbComb");
    e.xBalsa = c.S("xBalsa");
  }
  // Empty cargo units and empty transport units are separate lists, each with its own 1-based
  // index.
  for (int i = 1; !Leitor.rExtrai(3, "infUnidCargaVazia", "", i).empty(); ++i) {
    auto& u = a.infUnidCargaVazia.Add();
    u.idUnidCargaVazia = c.S("idUnidCargaVazia");
    u.tpUnidCargaVazia = c.S("tpUnidCargaVazia");
  }
  for (int i = 1; !Leitor.rExtrai(3, "infUnidTranspVazia", "", i).empty(); ++i) {
    auto& u = a.infUnidTranspVazia.Add();
    u.idUnidTranspVazia = c.S("idUnidTranspVazia");
    u.tpUnidTranspVazia = c.S("tpUnidTranspVazia");
  }
}

void TMDFeR::LerFerrov300() {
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
    v.pesoBC = c.D(tcDe3, "pesoBC");
    v.pesoR = c.D(tcDe3, "pesoR");
    v.tpVag = c.S("tpVag");
    // serie is text here, while the 1.00 reader takes it as an integer; the three weights use
    // tcDe3.
    v.serie = c.S("serie");
    v.nVag = c.I("nVag");
    v.nSeq = c.I("nSeq");
    v.TU = c.D(tcDe3, "TU");
  }
}

// ---------------------------------------------------------------------------------------------

template <class C>
void TMDFeR::LerUnidTransp300(C& unidades, int nivel) {
  const TCampos c{Leitor};
  for (int i = 1;; ++i) {
    // nivel is the level of infUnidTransp. Its seals and cargo items are at nivel + 1 and the
    // cargo seals at nivel + 2; LerInfDoc300 passes 4 for units inside a document at level 3.
    const std::string_view unidade = Leitor.rExtrai(nivel, "infUnidTransp", "", i);
    if (unidade.empty()) break;
    auto& u = unidades.Add();
    u.tpUnidTransp = Enum(StrToUnidTransp, c.S("tpUnidTransp"));
    u.idUnidTransp = c.S("idUnidTransp");
    // qtdRat is in both the unit and each infUnidCarga. For
    // "<infUnidCarga>...<qtdRat>2.00</qtdRat></infUnidCarga><qtdRat>5.00</qtdRat>", the cut leaves
    // only 5.00 for the unit's lookup.
    GrupoSemSubgrupos(unidade, {"infUnidCarga"});
    u.qtdRat = c.D(tcDe2, "qtdRat");
    for (int k = 1; !Leitor.rExtrai(nivel + 1, "lacUnidTransp", "", k).empty(); ++k)
      u.lacUnidTransp.Add().nLacre = c.S("nLacre");
    for (int k = 1; !Leitor.rExtrai(nivel + 1, "infUnidCarga", "", k).empty(); ++k) {
      auto& carga = u.infUnidCarga.Add();
      carga.tpUnidCarga = Enum(StrToUnidCarga, c.S("tpUnidCarga"));
      carga.idUnidCarga = c.S("idUnidCarga");
      carga.qtdRat = c.D(tcDe2, "qtdRat");
      for (int j = 1; !Leitor.rExtrai(nivel + 2, "lacUnidCarga", "", j).empty(); ++j)
        carga.lacUnidCarga.Add().nLacre = c.S("nLacre");
    }
  }
}

void TMDFeR::LerPeri(TperiCollection& peri, int nivel) {
  const TCampos c{Leitor};
  // nivel is the level of peri. All six fields are kept as text, including the quantity qTotProd.
  for (int i = 1; !Leitor.rExtrai(nivel, "peri", "", i).empty(); ++i) {
    auto& p = peri.Add();
    p.nONU = c.S("nONU");
    p.xNomeAE = c.S("xNomeAE");
    p.xClaRisco = c.S("xClaRisco");
    p.grEmb = c.S("grEmb");
    p.qTotProd = c.S("qTotProd");
    p.qVolTipo = c.S("qVolTipo");
  }
}

// The fields of a document (chCTe, chNFe, chMDFe, SegCodBarra, the indicators) have names no
// sub-group uses, so they are read from the whole document group before its sub-groups.
void TMDFeR::LerInfDoc300() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(1, "infDoc").empty()) return;
  for (int i = 1; !Leitor.rExtrai(2, "infMunDescarga", "", i).empty(); ++i) {
    auto& m = MDFe.infDoc.infMunDescarga.Add();
    // The municipality fields are read before the document loops replace the current group.
    m.cMunDescarga = c.I("cMunDescarga");
    m.xMunDescarga = c.S("xMunDescarga");
    for (int k = 1;; ++k) {
      const std::string_view doc = Leitor.rExtrai(3, "infCTe", "", k);
      if (doc.empty()) break;
      auto& d = m.infCTe.Add();
      d.chCTe = c.S("chCTe");
      // A document that holds only its key still gets an item with chCTe set. Every other lookup
      // is skipped, so the rest of the item keeps its defaults.
      if (SoAChave(doc, "chCTe")) continue;
      d.SegCodBarra = c.S("SegCodBarra");
      d.indReentrega = c.B("indReentrega");
      d.indPrestacaoParcial = c.B("indPrestacaoParcial");
      LerUnidTransp300(d.infUnidTransp, 4);
      LerPeri(d.peri, 4);
      // Only CTe items read infEntregaParcial and infNFePrestParcial; the two quantities use
      // tcDe4.
      if (!Leitor.rExtrai(4, "infEntregaParcial").empty()) {
        d.infEntregaParcial.qtdTotal = c.D(tcDe4, "qtdTotal");
        d.infEntregaParcial.qtdParcial = c.D(tcDe4, "qtdParcial");
      }
      for (int j = 1; !Leitor.rExtrai(4, "infNFePrestParcial", "", j).empty(); ++j)
        d.infNFePrestParcial.Add().chNFe = c.S("chNFe");
    }
    for (int k = 1;; ++k) {
      const std::string_view doc = Leitor.rExtrai(3, "infNFe", "", k);
      if (doc.empty()) break;
      auto& d = m.infNFe.Add();
      d.chNFe = c.S("chNFe");
      if (SoAChave(doc, "chNFe")) continue;
      d.SegCodBarra = c.S("SegCodBarra");
      d.indReentrega = c.B("indReentrega");
      LerUnidTransp300(d.infUnidTransp, 4);
      LerPeri(d.peri, 4);
    }
    for (int k = 1;; ++k) {
      const std::string_view doc = Leitor.rExtrai(3, "infMDFeTransp", "", k);
      if (doc.empty()) break;
      auto& d = m.infMDFeTransp.Add();
      d.chMDFe = c.S("chMDFe");
      if (SoAChave(doc, "chMDFe")) continue;
      // infMDFeTransp reads no SegCodBarra, so only indReentrega comes before its sub-groups.
      d.indReentrega = c.B("indReentrega");
      LerUnidTransp300(d.infUnidTransp, 4);
      LerPeri(d.peri, 4);
    }
  }
}

void TMDFeR::LerSegProdPred() {
  const TCampos c{Leitor};
  // seg, prodPred and the groups in LerTotEtc300 are read at level 1 from the tail that LerXml300
  // swapped into Leitor.
  for (int i = 1; !Leitor.rExtrai(1, "seg", "", i).empty(); ++i) {
    auto& s = MDFe.seg.Add();
    s.nApol = c.S("nApol");
    if (!Leitor.rExtrai(2, "infResp").empty()) {
      s.infResp.respSeg = c.I("respSeg");
      s.infResp.CNPJCPF = Leitor.rCampoCNPJCPF();
    }
    if (!Leitor.rExtrai(2, "infSeg").empty()) {
      s.infSeg.xSeg = c.S("xSeg");
      s.infSeg.CNPJ = c.S("CNPJ");
    }
    // Each nAver at level 2 appends one number; a policy with none keeps an empty list.
    for (int k = 1; !Leitor.rExtrai(2, "nAver", "", k).empty(); ++k) s.nAver.Add().nAver = c.S("nAver");
  }
  if (Leitor.rExtrai(1, "prodPred").empty()) return;
  TprodPred& p = MDFe.prodPred;
  p.tpCarga = c.S("tpCarga");
  p.xProd = c.S("xProd");
  p.cEAN = c.S("cEAN");
  p.NCM = c.S("NCM");
  if (Leitor.rExtrai(2, "infLotacao").empty()) return;
  // temLotacao records that infLotacao was present. Its two place groups may each be absent, and
  // then this flag is the only change.
  p.temLotacao = true;
  // Reads one place group at level 3, or returns and leaves the place untouched when it is absent.
  // Coordinates use tcDe6.
  auto local = [&](const char* grupo, TinfLocal& l) {
    if (Leitor.rExtrai(3, grupo).empty()) return;
    l.CEP = c.S("CEP");
    l.latitude = c.D(tcDe6, "latitude");
    l.longitude = c.D(tcDe6, "longitude");
  };
  local("infLocalCarrega", p.infLotacao.infLocalCarrega);
  local("infLocalDescarrega", p.infLotacao.infLocalDescarrega);
}

void TMDFeR::LerTotEtc300() {
  const TCampos c{Leitor};
  if (!Leitor.rExtrai(1, "tot").empty()) {
    Ttot& t = MDFe.tot;
    t.qCTe = c.I("qCTe");
    // qCT and qNF are not read in this layout.
    t.qNFe = c.I("qNFe");
    t.qMDFe = c.I("qMDFe");
    t.vCarga = c.D(tcDe2, "vCarga");
    t.cUnid = Enum(StrToUnidMed, c.S("cUnid"));
    t.qCarga = c.D(tcDe4, "qCarga");
  }
  for (int i = 1; !Leitor.rExtrai(1, "lacres", "", i).empty(); ++i) MDFe.lacres.Add().nLacre = c.S("nLacre");
  for (int i = 1; !Leitor.rExtrai(1, "autXML", "", i).empty(); ++i) MDFe.autXML.Add().CNPJCPF = Leitor.rCampoCNPJCPF();
  if (!Leitor.rExtrai(1, "infAdic").empty()) {
    MDFe.infAdic.infAdFisco = c.S("infAdFisco");
    MDFe.infAdic.infCpl = c.S("infCpl");
  }
  if (!Leitor.rExtrai(1, "infRespTec").empty()) {
    TinfRespTec& r = MDFe.infRespTec;
    r.CNPJ = c.S("CNPJ");
    r.xContato = c.S("xContato");
    r.email = c.S("email");
    r.fone = c.S("fone");
  }
  // The QR code goes through SemCDATA, so a value wrapped in CDATA is stored without the wrapper.
  if (!Leitor.rExtrai(1, "infMDFeSupl").empty()) MDFe.infMDFeSupl.qrCodMDFe = SemCDATA(c.S("qrCodMDFe"));
}

void TMDFeR::LerProtocolo300() {
  const TCampos c{Leitor};
  if (Leitor.rExtrai(1, "protMDFe").empty()) return;
  TProcMDFe& p = MDFe.procMDFe;
  p.tpAmb = Enum(StrToTpAmb, c.S("tpAmb"));
  p.verAplic = c.S("verAplic");
  p.chMDFe = c.S("chMDFe");
  // dhRecbto is read twice: as text for its offset and as a date-time. FusoRecbto is set only when
  // LerFusoUTC returns true; otherwise it keeps its prior value.
  const std::string dhRecbto = c.S("dhRecbto");
  p.dhRecbto = c.DT(tcDatHor, "dhRecbto");
  int fuso = 0;
  if (LerFusoUTC(dhRecbto, fuso)) p.FusoRecbto = fuso;
  p.nProt = c.S("nProt");
  p.digVal = c.S("digVal");
  p.cStat = c.I("cStat");
  p.xMotivo = c.S("xMotivo");
}

}  // namespace vk
