/*
 * Writes the requests for the status, receipt and situation services and reads the answers to
 * them. Each request clears its TGerador, opens a root that carries the MDF-e namespace and
 * version 1.00, writes its fields and reports success only when the writer raised no alert. Each
 * response loads XML into a TLeitor, extracts its root group and copies fields by tag name.
 * LerProtocolo and ProtocoloXML serve the receipt and situation answers: the first reads a
 * protocol group into a model, and the second rebuilds that group as escaped text for the
 * processed document.
 */
#include "services/mensagens_ws.h"

#include "mdfe/leitor.h"
#include "mdfe/mdfe_w.h"
#include "mdfe/utils.h"
#include "services/evento_mdfe.h"

namespace vk {

namespace {

std::string Raiz(const char* nome) {
  return std::string(nome) + " xmlns=\"" + NAMESPACE_MDFE + "\" versao=\"1.00\"";
}

void Iniciar(TGerador& g) {
  // A generator used again for a second message starts empty, so its result reflects only that
  // message's alerts.
  g.LimparDocumento();
  g.ListaDeAlertas.clear();
}

TpcnTipoAmbiente LerAmbiente(const TLeitor& l) {
  bool ok = false;
  // The ok flag that StrToTpAmb sets is not checked; its return value is taken as it comes.
  return StrToTpAmb(ok, l.rCampo(tcStr, "tpAmb").AsString());
}

// Reads one protocol group (protMDFe or infProt) of the current group.
template <class Destino>
void LerProtocolo(const TLeitor& l, Destino& p) {
  // Any type with these fields will do; this file uses it for TProtMDFeCollectionItem and for
  // TProcMDFe.
  p.tpAmb = LerAmbiente(l);
  p.verAplic = l.rCampo(tcStr, "verAplic").AsString();
  p.chMDFe = l.rCampo(tcStr, "chMDFe").AsString();
  p.dhRecbto = l.rCampo(tcDatHor, "dhRecbto").AsDateTime();
  p.nProt = l.rCampo(tcStr, "nProt").AsString();
  p.digVal = l.rCampo(tcStr, "digVal").AsString();
  p.cStat = l.rCampo(tcInt, "cStat").AsInteger();
  p.xMotivo = l.rCampo(tcStr, "xMotivo").AsString();
}

// The current protocol group (infProt) written again from its values, each text escaped, so that a
// markup character in an answer can never break or inject into the processed document.
std::string ProtocoloXML(const TLeitor& l) {
  // Fields marked sempre are written even when empty. nProt and digVal are left out when empty, so
  // a rejected protocol with no nProt gets no empty nProt element.
  auto campo = [&l](const char* tag, bool sempre) {
    const std::string v = l.rCampo(tcStr, tag).AsString();
    if (v.empty() && !sempre) return std::string();
    return std::string("<") + tag + ">" + EscaparMarcacaoXML(v) + "</" + tag + ">";
  };
  const std::string id = l.rAtributo("Id=");
  std::string r = "<protMDFe versao=\"1.00\"><infProt";
  // The Id attribute is written only when the group has one.
  if (!id.empty()) r += " Id=\"" + EscaparMarcacaoXML(id) + "\"";
  r += ">";
  r += campo("tpAmb", true) + campo("verAplic", true) + campo("chMDFe", true) + campo("dhRecbto", true) +
       campo("nProt", false) + campo("digVal", false) + campo("cStat", true) + campo("xMotivo", true);
  return r + "</infProt></protMDFe>";
}

}  // namespace

// ---- requests ----

bool TConsStatServ::GerarXML() {
  Iniciar(Gerador);
  Gerador.wGrupo(Raiz("consStatServMDFe"));
  Gerador.wCampo(tcStr, "DP03", "tpAmb", 1, 1, 1, TpAmbToStr(tpAmb), "Identificação do Ambiente");
  Gerador.wCampo(tcStr, "DP04", "xServ", 6, 6, 1, "STATUS", "Serviço solicitado");
  Gerador.wGrupo("/consStatServMDFe");
  return Gerador.ListaDeAlertas.empty();
}

bool TConsReciMDFe::GerarXML() {
  Iniciar(Gerador);
  Gerador.wGrupo(Raiz("consReciMDFe"));
  Gerador.wCampo(tcStr, "BP03", "tpAmb", 1, 1, 1, TpAmbToStr(tpAmb), "Identificação do Ambiente");
  Gerador.wCampo(tcEsp, "BP04", "nRec", 15, 15, 1, nRec, "Número do Recibo");
  Gerador.wGrupo("/consReciMDFe");
  return Gerador.ListaDeAlertas.empty();
}

bool TConsSitMDFe::GerarXML() {
  Iniciar(Gerador);
  // Non-digits are stripped, so a formatted key is sent as 44 plain digits.
  const std::string chave = OnlyNumber(chMDFe);
  Gerador.wGrupo(Raiz("consSitMDFe"));
  Gerador.wCampo(tcStr, "CP03", "tpAmb", 1, 1, 1, TpAmbToStr(tpAmb), "Identificação do Ambiente");
  Gerador.wCampo(tcStr, "CP04", "xServ", 9, 9, 1, "CONSULTAR", "Serviço solicitado");
  Gerador.wCampo(tcEsp, "CP05", "chMDFe", 44, 44, 1, chave, "Chave de Acesso do MDF-e");
  // A key that fails the check adds an alert, so the call returns false, but the XML is still
  // written.
  if (!ValidarChave("NFe" + chave)) Gerador.wAlerta("CP05", "chMDFe", "Chave de Acesso do MDF-e", "Chave do MDFe inválida");
  Gerador.wGrupo("/consSitMDFe");
  return Gerador.ListaDeAlertas.empty();
}

bool TCabecalho::GerarXML() {
  Iniciar(Gerador);
  // The XML declaration is written before the header group.
  Gerador.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?", "", false);
  Gerador.wGrupo("cabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"" + Versao + "\"");
  Gerador.wCampo(tcStr, "FP03", "versaoDados", 1, 1, 1, VersaoDados, "Versão dos Dados");
  Gerador.wGrupo("/cabecMsg");
  return Gerador.ListaDeAlertas.empty();
}

// ---- responses ----

bool TRetConsStatServ::LerXml() {
  TLeitor l;
  l.SetArquivo(XML);
  // Without the root group the answer is not read: false is returned and the fields keep their
  // values.
  if (l.rExtrai(1, "retConsStatServMDFe").empty()) return false;
  tpAmb = LerAmbiente(l);
  verAplic = l.rCampo(tcStr, "verAplic").AsString();
  cStat = l.rCampo(tcInt, "cStat").AsInteger();
  xMotivo = l.rCampo(tcStr, "xMotivo").AsString();
  cUF = l.rCampo(tcInt, "cUF").AsInteger();
  dhRecbto = l.rCampo(tcDatHor, "dhRecbto").AsDateTime();
  tMed = l.rCampo(tcInt, "tMed").AsInteger();
  dhRetorno = l.rCampo(tcDatHor, "dhRetorno").AsDateTime();
  xObs = l.rCampo(tcStr, "xObs").AsString();
  return true;
}

bool TretEnvMDFe::LerXml() {
  TLeitor l;
  l.SetArquivo(XML);
  if (l.rExtrai(1, "retEnviMDFe").empty()) return false;
  tpAmb = LerAmbiente(l);
  cUF = l.rCampo(tcInt, "cUF").AsInteger();
  verAplic = l.rCampo(tcStr, "verAplic").AsString();
  cStat = l.rCampo(tcInt, "cStat").AsInteger();
  xMotivo = l.rCampo(tcStr, "xMotivo").AsString();
  // infRec is read only when the answer has one; an answer without it leaves the receipt fields
  // unchanged.
  if (!l.rExtrai(2, "infRec").empty()) {
    infRec.nRec = l.rCampo(tcStr, "nRec").AsString();
    infRec.dhRecbto = l.rCampo(tcDatHor, "dhRecbto").AsDateTime();
    infRec.tMed = l.rCampo(tcInt, "tMed").AsInteger();
  }
  return true;
}

bool TRetConsReciMDFe::LerXml() {
  TLeitor l;
  l.SetArquivo(XML);
  bool lido = false;
  if (!l.rExtrai(1, "retConsReciMDFe").empty()) {
    lido = true;
    tpAmb = LerAmbiente(l);
    verAplic = l.rCampo(tcStr, "verAplic").AsString();
    nRec = l.rCampo(tcStr, "nRec").AsString();
    cStat = l.rCampo(tcInt, "cStat").AsInteger();
    xMotivo = l.rCampo(tcStr, "xMotivo").AsString();
    cUF = l.rCampo(tcInt, "cUF").AsInteger();
    // Protocols are read only for status 104. Any other status leaves ProtMDFe with the single
    // empty item added below.
    if (cStat == 104) {
      for (int i = 1; !l.rExtrai(2, "infProt", "", i).empty(); ++i) {
        auto& p = ProtMDFe.Add();
        LerProtocolo(l, p);
        p.Id = l.rAtributo("Id=");
        // The XML is rebuilt from the group just read, not copied from the answer text.
        p.XML = ProtocoloXML(l);
      }
    }
  }
  // Keeps the rule that ProtMDFe holds at least one item.
  if (ProtMDFe.Count() == 0) ProtMDFe.Add();
  return lido;
}

const TProtMDFeCollectionItem* TRetConsReciMDFe::ProtocoloDaChave(const std::string& chave) const {
  const std::string procurada = OnlyNumber(chave);
  // Only the digits are compared, so a formatted key still matches, and anything that is not 44
  // digits gives nullptr. When several protocols carry the key, the first one wins.
  if (procurada.size() != 44) return nullptr;
  for (const auto& p : ProtMDFe)
    if (p.chMDFe == procurada) return &p;
  return nullptr;
}

// Each item owns its TRetEventoMDFe, so copying builds a new object and assignment copies the
// value into the one already held.
TRetEventoMDFeCollectionItem::TRetEventoMDFeCollectionItem() : FRetEventoMDFe(std::make_unique<TRetEventoMDFe>()) {}
TRetEventoMDFeCollectionItem::~TRetEventoMDFeCollectionItem() = default;
TRetEventoMDFeCollectionItem::TRetEventoMDFeCollectionItem(const TRetEventoMDFeCollectionItem& o)
    : FRetEventoMDFe(std::make_unique<TRetEventoMDFe>(*o.FRetEventoMDFe)) {}
TRetEventoMDFeCollectionItem& TRetEventoMDFeCollectionItem::operator=(const TRetEventoMDFeCollectionItem& o) {
  if (this != &o) *FRetEventoMDFe = *o.FRetEventoMDFe;
  return *this;
}

bool TRetConsSitMDFe::LerXml() {
  TLeitor l;
  l.SetArquivo(XML);
  bool lido = false;
  if (!l.rExtrai(1, "retConsSitMDFe").empty()) {
    lido = true;
    tpAmb = LerAmbiente(l);
    verAplic = l.rCampo(tcStr, "verAplic").AsString();
    cStat = l.rCampo(tcInt, "cStat").AsInteger();
    xMotivo = l.rCampo(tcStr, "xMotivo").AsString();
    cUF = l.rCampo(tcInt, "cUF").AsInteger();
    // The protocol group is read whatever the status: a cancelled manifest (101) carries it too.
    // With a key asked for, only the group of that key counts.
    const std::string procurada = OnlyNumber(ChaveConsultada);
    // Each group is first read into a scratch item so its key can be compared. A group for another
    // key is skipped and flagged; the first match is read into protMDFe and ends the loop.
    for (int i = 1; !l.rExtrai(2, "infProt", "", i).empty(); ++i) {
      TProtMDFeCollectionItem p;
      LerProtocolo(l, p);
      if (!procurada.empty() && p.chMDFe != procurada) {
        ProtocoloDeOutraChave = true;
        continue;
      }
      LerProtocolo(l, protMDFe);
      protMDFeXML = ProtocoloXML(l);
      chMDFe = protMDFe.chMDFe;
      break;
    }
    // Each procEventoMDFe group is parsed by TRetEventoMDFe::LerXml. When a key was asked for,
    // events for other keys are dropped.
    for (int i = 1;; ++i) {
      const std::string_view proc = l.rExtrai(2, "procEventoMDFe", "", i);
      if (proc.empty()) break;
      TRetEventoMDFeCollectionItem item;
      item.RetEventoMDFe().XML = std::string(proc);
      item.RetEventoMDFe().LerXml();
      if (!procurada.empty() && item.RetEventoMDFe().InfEvento.chMDFe != procurada) continue;
      procEventoMDFe.Add() = item;
    }
  }
  // Keeps at least one item in procEventoMDFe, an empty one when no event was taken.
  if (procEventoMDFe.Count() == 0) procEventoMDFe.Add();
  return lido;
}

}  // namespace vk
