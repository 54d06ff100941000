#include "services/evento_mdfe.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "mdfe/leitor.h"
#include "mdfe/utils.h"

namespace vk {

// ---- TInfEvento ----

int TInfEvento::cOrgao() const {
  if (chMDFe.size() < 2) return 0;
  const std::string uf = chMDFe.substr(0, 2);
  if (!ValidarNumeros(uf)) return 0;
  return std::stoi(uf);
}

std::string TInfEvento::TipoEvento() const {
  switch (tpEvento) {
    case teCancelamento: return "110111";
    case teEncerramento: return "110112";
    case teInclusaoCondutor: return "110114";
    default: throw EventoException("Tipo do Evento não Implementado!");
  }
}

std::string TInfEvento::DescEvento() const {
  switch (tpEvento) {
    case teCancelamento: return "Cancelamento";
    case teEncerramento: return "Encerramento";
    case teInclusaoCondutor: return "Inclusao Condutor";
    default: throw EventoException("Descrição do Evento não Implementado!");
  }
}

// ---- TEventoMDFe ----

std::string TEventoMDFe::DescricaoTipoEvento(TpcnTpEvento tipo) {
  switch (tipo) {
    case teCancelamento: return "CANCELAMENTO";
    case teEncerramento: return "ENCERRAMENTO";
    case teInclusaoCondutor: return "INCLUSAO CONDUTOR";
    default: return "Não Definido";
  }
}

bool TEventoMDFe::GerarXML() {
  Gerador.LimparDocumento();
  Gerador.ListaDeAlertas.clear();
  if (Evento.Count() == 0) return false;
  TInfEvento& ev = Evento[0].InfEvento;

  char seq[16];
  std::snprintf(seq, sizeof seq, "%.2d", ev.nSeqEvento);
  ev.id = "ID" + ev.TipoEvento() + OnlyNumber(ev.chMDFe) + seq;

  Gerador.wGrupo(std::string("eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\""));
  Gerador.wGrupo("infEvento Id=\"" + ev.id + "\"");
  if (ev.id.size() < 54) Gerador.wAlerta("EP04", "ID", "", "ID de Evento inválido");
  Gerador.wCampo(tcInt, "EP05", "cOrgao", 1, 2, 1, ev.cOrgao(), "Código do órgão de recepção do Evento");
  Gerador.wCampo(tcStr, "EP06", "tpAmb", 1, 1, 1, TpAmbToStr(ev.tpAmb), "Identificação do Ambiente");
  const std::string doc = OnlyNumber(ev.CNPJ);
  if (doc.size() == 11) {
    Gerador.wCampo(tcStr, "EP07", "CPF", 11, 11, 1, doc, "CPF");
    if (!ValidarCPF(doc)) Gerador.wAlerta("HP11", "CPF", "CPF", ERR_MSG_INVALIDO);
  } else if (doc.size() == 14) {
    Gerador.wCampo(tcStr, "EP07", "CNPJ", 14, 14, 1, doc, "CNPJ");
    if (!ValidarCNPJ(doc)) Gerador.wAlerta("HP10", "CNPJ", "CNPJ", ERR_MSG_INVALIDO);
  }
  Gerador.wCampo(tcStr, "EP08", "chMDFe", 44, 44, 1, ev.chMDFe, "Chave de Acesso do MDF-e");
  if (!ValidarChave("NFe" + OnlyNumber(ev.chMDFe)))
    Gerador.wAlerta("EP08", "chMDFe", "Chave de Acesso do MDF-e", "Chave de MDFe inválida");
  Gerador.wCampo(tcStr, "EP09", "dhEvento", 1, 27, 1, DataHoraISO(ev.dhEvento), "Data e Hora do Evento");
  Gerador.wCampo(tcInt, "EP10", "tpEvento", 6, 6, 1, std::stoi(ev.TipoEvento()), "Tipo do Evento");
  Gerador.wCampo(tcInt, "EP11", "nSeqEvento", 1, 2, 1, ev.nSeqEvento, "Sequencial do Evento");
  Gerador.wGrupo("detEvento versaoEvento=\"1.00\"");
  const TDetEvento& det = ev.detEvento;
  switch (ev.tpEvento) {
    case teCancelamento:
      Gerador.wGrupo("evCancMDFe");
      Gerador.wCampo(tcStr, "EP02", "descEvento", 5, 12, 1, ev.DescEvento(), "Descrição do Evento");
      Gerador.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, det.nProt, "Protocolo do MDF-e");
      Gerador.wCampo(tcStr, "EP04", "xJust", 15, 255, 1, det.xJust, "Justificativa");
      Gerador.wGrupo("/evCancMDFe");
      break;
    case teEncerramento:
      Gerador.wGrupo("evEncMDFe");
      Gerador.wCampo(tcStr, "EP02", "descEvento", 5, 12, 1, ev.DescEvento(), "Descrição do Evento");
      Gerador.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, det.nProt, "Protocolo do MDF-e");
      Gerador.wCampo(tcDat, "EP04", "dtEnc", 10, 10, 1, det.dtEnc, "Data do Encerramento");
      Gerador.wCampo(tcInt, "EP05", "cUF", 2, 2, 1, det.cUF, "UF do Encerramento");
      Gerador.wCampo(tcInt, "EP06", "cMun", 7, 7, 1, det.cMun, "Município do Encerramento");
      Gerador.wGrupo("/evEncMDFe");
      break;
    case teInclusaoCondutor:
      Gerador.wGrupo("evIncCondutorMDFe");
      Gerador.wCampo(tcStr, "EP02", "descEvento", 5, 12, 1, ev.DescEvento(), "Descrição do Evento");
      Gerador.wGrupo("condutor");
      Gerador.wCampo(tcStr, "EP04", "xNome", 1, 60, 1, det.xNome, "Nome do Condutor");
      Gerador.wCampo(tcStr, "EP05", "CPF", 11, 11, 1, det.CPF, "CPF do Condutor");
      Gerador.wGrupo("/condutor");
      Gerador.wGrupo("/evIncCondutorMDFe");
      break;
    default:
      ev.DescEvento();  // raises for a type this system does not send
  }
  Gerador.wGrupo("/detEvento");
  Gerador.wGrupo("/infEvento");
  Gerador.wGrupo("/eventoMDFe");
  return Gerador.ListaDeAlertas.empty();
}

bool TEventoMDFe::LerXML(const std::string& CaminhoArquivo) {
  TLeitor l;
  l.CarregarArquivo(CaminhoArquivo);
  return LerXMLFromString(l.Arquivo());
}

bool TEventoMDFe::LerXMLFromString(const std::string& AXML) {
  TRetEventoMDFe ret;
  ret.XML = AXML;
  const bool ok = ret.LerXml();
  auto& item = Evento.Add();
  item.InfEvento = ret.InfEvento;
  if (ret.retEvento.Count() > 0) item.RetInfEvento = ret.retEvento[0].RetInfEvento;
  return ok;
}

// ---- TRetEventoMDFe ----

namespace {

void LerInfEvento(TLeitor& l, TInfEvento& ev) {
  bool ok = false;
  ev.id = l.rAtributo("Id=");
  ev.tpAmb = StrToTpAmb(ok, l.rCampo(tcStr, "tpAmb").AsString());
  ev.CNPJ = l.rCampoCNPJCPF();
  ev.chMDFe = l.rCampo(tcStr, "chMDFe").AsString();
  ev.dhEvento = l.rCampo(tcDatHor, "dhEvento").AsDateTime();
  ev.tpEventoLido = l.rCampo(tcStr, "tpEvento").AsString();
  ev.tpEvento = StrToTpEvento(ok, ev.tpEventoLido);
  ev.nSeqEvento = l.rCampo(tcInt, "nSeqEvento").AsInteger();
  if (!l.rExtrai(3, "detEvento").empty()) {
    TDetEvento& d = ev.detEvento;
    d.descEvento = l.rCampo(tcStr, "descEvento").AsString();
    d.nProt = l.rCampo(tcStr, "nProt").AsString();
    d.dtEnc = l.rCampo(tcDat, "dtEnc").AsDateTime();
    d.cUF = l.rCampo(tcInt, "cUF").AsInteger();
    d.cMun = l.rCampo(tcInt, "cMun").AsInteger();
    d.xJust = l.rCampo(tcStr, "xJust").AsString();
    d.xNome = l.rCampo(tcStr, "xNome").AsString();
    d.CPF = l.rCampo(tcStr, "CPF").AsString();
  }
}

void LerRetInfEvento(const TLeitor& l, TRetInfEvento& r) {
  bool ok = false;
  r.Id = l.rAtributo("Id=");
  r.tpAmb = StrToTpAmb(ok, l.rCampo(tcStr, "tpAmb").AsString());
  r.verAplic = l.rCampo(tcStr, "verAplic").AsString();
  r.cOrgao = l.rCampo(tcInt, "cOrgao").AsInteger();
  r.cStat = l.rCampo(tcInt, "cStat").AsInteger();
  r.xMotivo = l.rCampo(tcStr, "xMotivo").AsString();
  r.chMDFe = l.rCampo(tcStr, "chMDFe").AsString();
  r.tpEventoLido = l.rCampo(tcStr, "tpEvento").AsString();
  r.tpEvento = StrToTpEvento(ok, r.tpEventoLido);
  r.xEvento = l.rCampo(tcStr, "xEvento").AsString();
  r.nSeqEvento = l.rCampo(tcInt, "nSeqEvento").AsInteger();
  r.dhRegEvento = l.rCampo(tcDatHor, "dhRegEvento").AsDateTime();
  r.nProt = l.rCampo(tcStr, "nProt").AsString();
}

}  // namespace

bool TRetEventoMDFe::LerXml() {
  bool ok = false;
  try {
    TLeitor l;
    l.SetArquivo(XML);
    if (!l.rExtrai(1, "eventoMDFe").empty() && !l.rExtrai(2, "infEvento").empty()) LerInfEvento(l, InfEvento);
    if (!l.rExtrai(1, "retEnvEvento").empty() || !l.rExtrai(1, "retEventoMDFe").empty()) {
      for (int i = 1; !l.rExtrai(2, "infEvento", "", i).empty(); ++i) LerRetInfEvento(l, retEvento.Add().RetInfEvento);
      ok = true;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  if (retEvento.Count() == 0) retEvento.Add();
  return ok;
}

// ---- procEventoMDFe ----

namespace {
std::string Pedaco(TLeitor& l, std::string_view tag, int item) {
  return std::string(l.rExtrai(1, tag, "", item));
}
}  // namespace

std::string MontarProcEventoMDFe(const std::string& requisicao, int X, const std::string& resposta, int Y) {
  TLeitor req;
  req.SetArquivo(requisicao);
  TLeitor resp;
  resp.SetArquivo(resposta);
  // The texts are ASCII after the writer's field filter and the response decoding, so they are
  // already valid UTF-8.
  std::string r;
  r.reserve(requisicao.size() + resposta.size() + 256);
  r += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
  r += "<procEventoMDFe versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">";
  r += "<eventoMDFe versao=\"1.00\">";
  r += Pedaco(req, "infEvento", X);
  r += "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
  r += Pedaco(req, "SignedInfo", X);
  r += Pedaco(req, "SignatureValue", X);
  r += Pedaco(req, "KeyInfo", X);
  r += "</Signature></eventoMDFe>";
  r += "<retEventoMDFe versao=\"1.00\">";
  r += Pedaco(resp, "infEvento", Y);
  r += "</retEventoMDFe></procEventoMDFe>";
  return r;
}

}  // namespace vk
