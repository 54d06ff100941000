/*
 * Builds and reads the events of a manifest. TEventoMDFe::GerarXML renders the first item of
 * Evento as an eventoMDFe through the shared TGerador. It picks the 1.00 writer or GerarXML300
 * from the event's Versao, and succeeds only when no alert was raised. TRetEventoMDFe::LerXml
 * reads a request, a response or a processed event into InfEvento and retEvento, and
 * TEventoMDFe::LerXMLFromString copies that result into a new Evento item. MontarProcEventoMDFe
 * joins the signed request and the response into a procEventoMDFe from whole elements extracted
 * from each.
 */
#include "services/evento_mdfe.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "mdfe/leiaute300.h"
#include "mdfe/leitor.h"
#include "mdfe/utils.h"

namespace vk {

// ---- TInfEvento ----

int TInfEvento::cOrgao() const {
  // A key shorter than two characters, or whose head ValidarNumeros refuses, yields 0; a key
  // beginning "35" yields 35. Datar and both writers derive the state from this, so chMDFe must be
  // set before calling them.
  if (chMDFe.size() < 2) return 0;
  const std::string uf = chMDFe.substr(0, 2);
  if (!ValidarNumeros(uf)) return 0;
  return std::stoi(uf);
}

void TInfEvento::Datar() {
  dhEvento = AgoraUF(CodigoParaUF(cOrgao()));
  // Only a closing carries a date of its own, and it is taken from the same instant, so dhEvento
  // and dtEnc always agree on the day.
  if (tpEvento == teEncerramento) detEvento.dtEnc = DateOf(dhEvento);
}

// The six-digit code feeds the id and the tpEvento field. Both writers call this before writing
// any group, so an unsupported type throws before a partial document exists.
std::string TInfEvento::TipoEvento() const {
  switch (tpEvento) {
    case teCancelamento: return "110111";
    case teEncerramento: return "110112";
    case teInclusaoCondutor: return "110114";
    case teInclusaoDFe: return "110115";
    case tePagamentoOperacao: return "110116";
    case teConfirmaServico: return "110117";
    case teAlteracaoPagamento: return "110118";
    default: throw EventoException("Tipo do Evento não Implementado!");
  }
}

// GerarXML300 writes descEvento with minimum and maximum both equal to each text's exact length
// (12, 12, 17, 13, 24, 30, 32 in case order), so changing a text means changing those bounds too.
std::string TInfEvento::DescEvento() const {
  switch (tpEvento) {
    case teCancelamento: return "Cancelamento";
    case teEncerramento: return "Encerramento";
    case teInclusaoCondutor: return "Inclusao Condutor";
    case teInclusaoDFe: return "Inclusao DF-e";
    case tePagamentoOperacao: return "Pagamento Operacao MDF-e";
    case teConfirmaServico: return "Confirmacao Servico Transporte";
    case teAlteracaoPagamento: return "Alteracao Pagamento Servico MDFe";
    default: throw EventoException("Descrição do Evento não Implementado!");
  }
}

// ---- TEventoMDFe ----

std::string TEventoMDFe::DescricaoTipoEvento(TpcnTpEvento tipo) {
  // Uppercase labels for display. Unlike TipoEvento and DescEvento, this never throws, and gives
  // "Não Definido" for any other type.
  switch (tipo) {
    case teCancelamento: return "CANCELAMENTO";
    case teEncerramento: return "ENCERRAMENTO";
    case teInclusaoCondutor: return "INCLUSAO CONDUTOR";
    case teInclusaoDFe: return "INCLUSAO DF-E";
    case tePagamentoOperacao: return "PAGAMENTO OPERACAO";
    case teConfirmaServico: return "CONFIRMACAO SERVICO";
    case teAlteracaoPagamento: return "ALTERACAO PAGAMENTO";
    default: return "Não Definido";
  }
}

bool TEventoMDFe::GerarXML() {
  // The writer is shared by every call, so the previous output and alerts are dropped first. An
  // empty set then returns false and leaves the document empty.
  Gerador.LimparDocumento();
  Gerador.ListaDeAlertas.clear();
  if (Evento.Count() == 0) return false;
  // Only the first event is rendered; any further items of the set are not touched here.
  TInfEvento& ev = Evento[0].InfEvento;
  if (ev.Versao == vl300) return GerarXML300(ev);
  // Layout 1.00 knows only cancelling, closing and driver inclusion. The four 3.00-only kinds are
  // refused with an exception rather than an alert.
  if (ev.tpEvento == teInclusaoDFe || ev.tpEvento == tePagamentoOperacao || ev.tpEvento == teConfirmaServico ||
      ev.tpEvento == teAlteracaoPagamento)
    throw EventoException("O evento " + ev.TipoEvento() + " existe apenas no leiaute 3.00 do MDF-e.");

  // %.2d pads to at least two digits: sequence 1 gives "01" and 12 gives "12". With 6 type digits
  // and a 44-digit key, the id is 2 + 6 + 44 + 2 = 54 characters, which the length check below
  // relies on.
  char seq[16];
  std::snprintf(seq, sizeof seq, "%.2d", ev.nSeqEvento);
  ev.id = "ID" + ev.TipoEvento() + OnlyNumber(ev.chMDFe) + seq;

  Gerador.wGrupo(std::string("eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\""));
  Gerador.wGrupo("infEvento Id=\"" + ev.id + "\"");
  if (ev.id.size() < 54) Gerador.wAlerta("EP04", "ID", "", "ID de Evento inválido");
  Gerador.wCampo(tcInt, "EP05", "cOrgao", 1, 2, 1, ev.cOrgao(), "Código do órgão de recepção do Evento");
  Gerador.wCampo(tcStr, "EP06", "tpAmb", 1, 1, 1, TpAmbToStr(ev.tpAmb), "Identificação do Ambiente");
  // Only 11 or 14 digits produce an element. Any other length writes neither CPF nor CNPJ and
  // raises no alert here.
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
  // The 1.00 layout writes the type as an integer, converted from the six-digit text.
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
  // True only when no field raised an alert. The document is written either way and stays
  // available through XML().
  return Gerador.ListaDeAlertas.empty();
}

namespace {

// Issuer, author or payer: CNPJ (letters allowed in 3.00), CPF, or the foreign id when given.
std::string Documento300(std::string_view s) {
  // Keeps only letters and digits, uppercased: "ab.12-3" becomes "AB123". An alphanumeric CNPJ
  // therefore keeps its letters, as capitals.
  std::string r;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) r += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

void CampoDocumento(TGerador& g, const char* ID, std::string_view documento, std::string_view idEstrangeiro = {}) {
  const std::string doc = Documento300(documento);
  // The foreign id is used only when no CPF or CNPJ characters remain. Eleven characters mean a
  // CPF; every other length, empty included, is written as a CNPJ, whose validation then raises
  // the alert.
  if (doc.empty() && !idEstrangeiro.empty()) {
    g.wCampo(tcStr, ID, "idEstrangeiro", 2, 20, 1, std::string(idEstrangeiro), "Identificador do estrangeiro");
  } else if (doc.size() == 11) {
    g.wCampo(tcStr, ID, "CPF", 11, 11, 1, doc, "CPF");
    if (!ValidarCPF(doc)) g.wAlerta(ID, "CPF", "CPF", ERR_MSG_INVALIDO);
  } else {
    g.wCampo(tcStr, ID, "CNPJ", 14, 14, 1, doc, "CNPJ");
    if (!ValidarCNPJAlfanumerico(doc)) g.wAlerta(ID, "CNPJ", "CNPJ", ERR_MSG_INVALIDO);
  }
}

void Codigo(TGerador& g, const char* ID, const char* TAG, const std::string& valor,
            std::initializer_list<std::string_view> validos, int ocorrencias, const char* descricao) {
  // An empty optional code (ocorrencias 0) is left out entirely. Otherwise the value is written,
  // and an alert is raised unless it equals one of validos: tpComp "05" is written and flagged.
  if (valor.empty() && ocorrencias == 0) return;
  g.wCampo(tcStr, ID, TAG, 1, 2, 1, valor, descricao);
  for (auto v : validos)
    if (v == valor) return;
  g.wAlerta(ID, TAG, descricao, ERR_MSG_INVALIDO);
}

// The payment group of events 110116 and 110118 (the manifest's infPag without indAltoDesemp).
void GerarInfPagEvento(TGerador& g, const TinfPagCollection& pagamentos) {
  // An empty collection only raises an alert; no infPag group is written.
  if (pagamentos.Count() == 0) g.wAlerta("EP20", "infPag", "Informações do pagamento", ERR_MSG_VAZIO);
  for (const auto& p : pagamentos) {
    g.wGrupo("infPag", "EP20");
    g.wCampo(tcStr, "EP21", "xNome", 2, 60, 0, p.xNome, "Nome do responsável pelo pagamento");
    CampoDocumento(g, "EP22", p.CNPJCPF, p.idEstrangeiro);
    for (const auto& c : p.Comp) {
      g.wGrupo("Comp", "EP25");
      Codigo(g, "EP26", "tpComp", c.tpComp, {"01", "02", "03", "04", "99"}, 1, "Tipo do componente");
      g.wCampo(tcDe2, "EP27", "vComp", 1, 15, 1, c.vComp, "Valor do componente");
      g.wCampo(tcStr, "EP28", "xComp", 2, 60, 0, c.xComp, "Descrição do componente");
      g.wGrupo("/Comp");
    }
    // The check comes after the loop, so a payment without components still gets its remaining
    // fields written.
    if (p.Comp.Count() == 0) g.wAlerta("EP25", "Comp", "Componentes do pagamento", ERR_MSG_VAZIO);
    g.wCampo(tcDe2, "EP29", "vContrato", 1, 15, 1, p.vContrato, "Valor total do contrato");
    g.wCampo(tcInt, "EP30", "indPag", 1, 1, 1, p.indPag, "Forma de pagamento");
    if (p.indPag != 0 && p.indPag != 1) g.wAlerta("EP30", "indPag", "Forma de pagamento", ERR_MSG_INVALIDO);
    g.wCampo(tcDe2, "EP31", "vAdiant", 1, 15, 0, p.vAdiant, "Valor do adiantamento");
    // indAntecipaAdiant is present only when true, always as "1".
    if (p.indAntecipaAdiant) g.wCampo(tcStr, "EP32", "indAntecipaAdiant", 1, 1, 1, "1", "Antecipação do adiantamento");
    for (const auto& z : p.infPrazo) {
      g.wGrupo("infPrazo", "EP33");
      g.wCampo(tcInt, "EP34", "nParcela", 3, 3, 1, z.nParcela, "Número da parcela");
      g.wCampo(tcDat, "EP35", "dVenc", 10, 10, 1, z.dVenc, "Data de vencimento");
      g.wCampo(tcDe2, "EP36", "vParcela", 1, 15, 1, z.vParcela, "Valor da parcela");
      if (z.vParcela <= 0) g.wAlerta("EP36", "vParcela", "Valor da parcela", ERR_MSG_INVALIDO);
      g.wGrupo("/infPrazo");
    }
    // Instalments and an advance belong only to payment on term (indPag 1). For example, indPag 0
    // with vAdiant 100 is flagged.
    if (p.indPag != 1 && (p.infPrazo.Count() > 0 || p.vAdiant != 0))
      g.wAlerta("EP33", "infPrazo", "Prazo e adiantamento só no pagamento a prazo", ERR_MSG_INVALIDO);
    // tpAntecip is optional: an empty value means no element.
    Codigo(g, "EP37", "tpAntecip", p.tpAntecip, {"0", "1", "2"}, 0, "Tipo de antecipação");
    const TinfBanc& b = p.infBanc;
    g.wGrupo("infBanc", "EP38");
    // Exactly one means of payment is written, by priority: PIX, then the IPEF's CNPJ, then bank
    // and agency. Bank and agency are written even when empty.
    if (!b.PIX.empty()) {
      g.wCampo(tcStr, "EP41", "PIX", 2, 60, 1, b.PIX, "Chave PIX");
    } else if (!b.CNPJIPEF.empty()) {
      g.wCampo(tcStr, "EP40", "CNPJIPEF", 14, 14, 1, Documento300(b.CNPJIPEF), "CNPJ da IPEF");
    } else {
      g.wCampo(tcStr, "EP39", "codBanco", 3, 5, 1, b.codBanco, "Número do banco");
      g.wCampo(tcStr, "EP39", "codAgencia", 1, 10, 1, b.codAgencia, "Número da agência");
    }
    g.wGrupo("/infBanc");
    g.wGrupo("/infPag");
  }
}

}  // namespace

bool TEventoMDFe::GerarXML300(TInfEvento& ev) {
  TGerador& g = Gerador;
  g.Opcoes.ManterLatin1 = true;
  const std::string tipo = ev.TipoEvento();
  char seq[16];
  std::snprintf(seq, sizeof seq, "%.2d", ev.nSeqEvento);
  // The key goes in unfiltered, unlike the 1.00 id. %.2d gives "05" for 5 and "123" for 123, so
  // with a 44-character key the id is 54 or 55 characters.
  ev.id = "ID" + tipo + ev.chMDFe + seq;

  g.wGrupo(std::string("eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\""));
  g.wGrupo("infEvento Id=\"" + ev.id + "\"");
  g.wCampo(tcInt, "EP05", "cOrgao", 1, 2, 1, ev.cOrgao(), "Código do órgão de recepção do Evento");
  g.wCampo(tcStr, "EP06", "tpAmb", 1, 1, 1, TpAmbToStr(ev.tpAmb), "Identificação do Ambiente");
  // The author's document never takes the foreign-id form, since no idEstrangeiro is passed.
  CampoDocumento(g, "EP07", ev.CNPJ);
  g.wCampo(tcStr, "EP08", "chMDFe", 44, 44, 1, ev.chMDFe, "Chave de Acesso do MDF-e");
  if (!ValidarChave300(ev.chMDFe)) g.wAlerta("EP08", "chMDFe", "Chave de Acesso do MDF-e", "Chave de MDFe inválida");
  // A local time of the issuer's state (the key's), with the offset its zone has at that time.
  g.wCampo(tcStr, "EP09", "dhEvento", 25, 25, 1, DataHoraFusoUF(ev.dhEvento, CodigoParaUF(ev.cOrgao())),
           "Data e Hora do Evento");
  g.wCampo(tcStr, "EP10", "tpEvento", 6, 6, 1, tipo, "Tipo do Evento");
  g.wCampo(tcInt, "EP11", "nSeqEvento", 1, 3, 1, ev.nSeqEvento, "Sequencial do Evento");
  // Layout 3.00 accepts sequences 1 to 999. A 0 or 1000 is still written as given, and flagged.
  if (ev.nSeqEvento < 1 || ev.nSeqEvento > 999)
    g.wAlerta("EP11", "nSeqEvento", "Sequencial do Evento", ERR_MSG_INVALIDO);
  g.wGrupo("detEvento versaoEvento=\"3.00\"");
  const TDetEvento& det = ev.detEvento;
  const std::string desc = ev.DescEvento();
  // nProt is shared by every kind except driver inclusion, which carries no protocol.
  auto protocolo = [&] { g.wCampo(tcStr, "EP03", "nProt", 15, 15, 1, det.nProt, "Protocolo do MDF-e"); };
  switch (ev.tpEvento) {
    case teCancelamento:
      g.wGrupo("evCancMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 12, 12, 1, desc, "Descrição do Evento");
      protocolo();
      g.wCampo(tcStr, "EP04", "xJust", 15, 255, 1, det.xJust, "Justificativa");
      g.wGrupo("/evCancMDFe");
      break;
    case teEncerramento:
      g.wGrupo("evEncMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 12, 12, 1, desc, "Descrição do Evento");
      protocolo();
      g.wCampo(tcDat, "EP04", "dtEnc", 10, 10, 1, det.dtEnc, "Data do Encerramento");
      g.wCampo(tcInt, "EP05", "cUF", 2, 2, 1, det.cUF, "UF do Encerramento");
      g.wCampo(tcInt, "EP06", "cMun", 7, 7, 1, det.cMun, "Município do Encerramento");
      // The flag appears only when set, always as "1".
      if (det.indEncPorTerceiro)
        g.wCampo(tcStr, "EP07", "indEncPorTerceiro", 1, 1, 1, "1", "Encerramento por terceiro");
      g.wGrupo("/evEncMDFe");
      break;
    case teInclusaoCondutor:
      g.wGrupo("evIncCondutorMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 17, 17, 1, desc, "Descrição do Evento");
      g.wGrupo("condutor");
      g.wCampo(tcStr, "EP04", "xNome", 2, 60, 1, det.xNome, "Nome do Condutor");
      // Only the digits of the driver's CPF are written and validated, so a formatted CPF is
      // accepted.
      g.wCampo(tcStr, "EP05", "CPF", 11, 11, 1, OnlyNumber(det.CPF), "CPF do Condutor");
      if (!ValidarCPF(OnlyNumber(det.CPF))) g.wAlerta("EP05", "CPF", "CPF do Condutor", ERR_MSG_INVALIDO);
      g.wGrupo("/condutor");
      g.wGrupo("/evIncCondutorMDFe");
      break;
    case teInclusaoDFe:
      g.wGrupo("evIncDFeMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 13, 13, 1, desc, "Descrição do Evento");
      protocolo();
      g.wCampo(tcInt, "EP04", "cMunCarrega", 7, 7, 1, det.cMunCarrega, "Município de carregamento");
      g.wCampo(tcStr, "EP05", "xMunCarrega", 2, 60, 1, det.xMunCarrega, "Nome do município de carregamento");
      // An empty list is flagged, but the evIncDFeMDFe group is still written.
      if (det.infDoc.Count() == 0) g.wAlerta("EP06", "infDoc", "Documentos incluídos", ERR_MSG_VAZIO);
      for (const auto& d : det.infDoc) {
        g.wGrupo("infDoc", "EP06");
        g.wCampo(tcInt, "EP07", "cMunDescarga", 7, 7, 1, d.cMunDescarga, "Município de descarregamento");
        g.wCampo(tcStr, "EP08", "xMunDescarga", 2, 60, 1, d.xMunDescarga, "Nome do município de descarregamento");
        g.wCampo(tcStr, "EP09", "chNFe", 44, 44, 1, d.chNFe, "Chave da NF-e");
        if (!ValidarChave300(d.chNFe)) g.wAlerta("EP09", "chNFe", "Chave da NF-e", ERR_MSG_INVALIDO);
        g.wGrupo("/infDoc");
      }
      g.wGrupo("/evIncDFeMDFe");
      break;
    case tePagamentoOperacao:
      g.wGrupo("evPagtoOperMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 24, 24, 1, desc, "Descrição do Evento");
      protocolo();
      g.wGrupo("infViagens", "EP10");
      // Both are five digits with leading zeros.
      g.wCampo(tcStr, "EP11", "qtdViagens", 5, 5, 1, pcnAuxiliar::IntToStrZero(det.qtdViagens, 5),
               "Quantidade de viagens");
      g.wCampo(tcStr, "EP12", "nroViagem", 5, 5, 1, pcnAuxiliar::IntToStrZero(det.nroViagem, 5), "Número da viagem");
      // Both counts must lie in 1..99999, with the trip number not above the total: qtdViagens 2
      // with nroViagem 3 raises the alert. The padded texts are written even then.
      if (det.qtdViagens < 1 || det.qtdViagens > 99999 || det.nroViagem < 1 || det.nroViagem > det.qtdViagens)
        g.wAlerta("EP12", "nroViagem", "Número da viagem", ERR_MSG_INVALIDO);
      g.wGrupo("/infViagens");
      // The payment block is shared with payment change through GerarInfPagEvento.
      GerarInfPagEvento(g, det.infPag);
      g.wGrupo("/evPagtoOperMDFe");
      break;
    case teConfirmaServico:
      g.wGrupo("evConfirmaServMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 30, 30, 1, desc, "Descrição do Evento");
      protocolo();
      g.wGrupo("/evConfirmaServMDFe");
      break;
    case teAlteracaoPagamento:
      g.wGrupo("evAlteracaoPagtoServMDFe");
      g.wCampo(tcStr, "EP02", "descEvento", 32, 32, 1, desc, "Descrição do Evento");
      protocolo();
      GerarInfPagEvento(g, det.infPag);
      g.wGrupo("/evAlteracaoPagtoServMDFe");
      break;
    default:
      break;  // TipoEvento() has already refused any other type
  }
  g.wGrupo("/detEvento");
  g.wGrupo("/infEvento");
  g.wGrupo("/eventoMDFe");
  return g.ListaDeAlertas.empty();
}

// Loads the file's text through TLeitor and parses it exactly as LerXMLFromString does.
bool TEventoMDFe::LerXML(const std::string& CaminhoArquivo) {
  TLeitor l;
  l.CarregarArquivo(CaminhoArquivo);
  return LerXMLFromString(l.Arquivo());
}

bool TEventoMDFe::LerXMLFromString(const std::string& AXML) {
  TRetEventoMDFe ret;
  ret.XML = AXML;
  const bool ok = ret.LerXml();
  // An item is added even when reading fails, so every call grows Evento by one. Its return part
  // is the first read entry, which LerXml always creates, empty when there was no answer.
  auto& item = Evento.Add();
  item.InfEvento = ret.InfEvento;
  if (ret.retEvento.Count() > 0) item.RetInfEvento = ret.retEvento[0].RetInfEvento;
  return ok;
}

// ---- TRetEventoMDFe ----

namespace {

void LerInfEvento(TLeitor& l, TInfEvento& ev) {
  // The conversions' ok flags are ignored. An unrecognised type still keeps its raw text in
  // tpEventoLido.
  bool ok = false;
  ev.id = l.rAtributo("Id=");
  ev.tpAmb = StrToTpAmb(ok, l.rCampo(tcStr, "tpAmb").AsString());
  ev.CNPJ = l.rCampoCNPJCPF();
  ev.chMDFe = l.rCampo(tcStr, "chMDFe").AsString();
  ev.dhEvento = l.rCampo(tcDatHor, "dhEvento").AsDateTime();
  ev.tpEventoLido = l.rCampo(tcStr, "tpEvento").AsString();
  ev.tpEvento = StrToTpEvento(ok, ev.tpEventoLido);
  ev.nSeqEvento = l.rCampo(tcInt, "nSeqEvento").AsInteger();
  // The fields of every kind are read into the one TDetEvento regardless of tpEvento, so the same
  // reader serves all seven kinds.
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
    d.indEncPorTerceiro = l.rCampo(tcStr, "indEncPorTerceiro").AsString() == "1";
    d.cMunCarrega = l.rCampo(tcInt, "cMunCarrega").AsInteger();
    d.xMunCarrega = l.rCampo(tcStr, "xMunCarrega").AsString();
    d.qtdViagens = l.rCampo(tcInt, "qtdViagens").AsInteger();
    d.nroViagem = l.rCampo(tcInt, "nroViagem").AsInteger();
  }
}

// The layout of the first eventoMDFe of a text (its versao attribute).
TVersaoLeiaute VersaoEvento(const std::string& xml) {
  // A text without an eventoMDFe, or whose first opening tag lacks versao="3.00", counts as 1.00.
  // Only that opening tag, up to its '>', is searched.
  const auto p = xml.find("<eventoMDFe");
  if (p == std::string::npos) return vl100;
  const auto fim = xml.find('>', p);
  const std::string abertura = xml.substr(p, fim == std::string::npos ? std::string::npos : fim - p);
  return abertura.find("versao=\"3.00\"") != std::string::npos ? vl300 : vl100;
}

void LerRetInfEvento(const TLeitor& l, TRetInfEvento& r) {
  // As in LerInfEvento, the ok flags of the conversions are ignored.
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
    // A request or a processed event fills InfEvento and its Versao. A bare response leaves
    // InfEvento untouched.
    if (!l.rExtrai(1, "eventoMDFe").empty() && !l.rExtrai(2, "infEvento").empty()) {
      LerInfEvento(l, InfEvento);
      InfEvento.Versao = VersaoEvento(XML);
    }
    // Success means a response root was found: a plain request returns false even though InfEvento
    // was read.
    if (!l.rExtrai(1, "retEnvEvento").empty() || !l.rExtrai(1, "retEventoMDFe").empty()) {
      // Items are numbered from 1, and the loop stops at the first missing infEvento, so a
      // response with three entries adds three items.
      for (int i = 1; !l.rExtrai(2, "infEvento", "", i).empty(); ++i) LerRetInfEvento(l, retEvento.Add().RetInfEvento);
      ok = true;
    }
  } catch (const std::exception&) {
    ok = false;
  }
  // At least one entry always exists afterwards, so callers can read retEvento[0] without
  // checking.
  if (retEvento.Count() == 0) retEvento.Add();
  return ok;
}

// ---- procEventoMDFe ----

namespace {
// Returns the item-th occurrence of tag at the first extraction level, counted from 1 as in
// LerXml's loop.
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
  const std::string versao = VersaoLeiauteToStr(VersaoEvento(requisicao));
  std::string r;
  r.reserve(requisicao.size() + resposta.size() + 256);
  r += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
  r += "<procEventoMDFe versao=\"" + versao + "\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">";
  // The eventoMDFe wrapper is rebuilt without an xmlns of its own, under procEventoMDFe's
  // namespace. Its content is the X-th infEvento.
  r += "<eventoMDFe versao=\"" + versao + "\">";
  r += Pedaco(req, "infEvento", X);
  // The signature is reassembled from its three children under the XML-DSig namespace. A missing
  // piece yields empty text, and the wrappers are still written.
  r += "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
  r += Pedaco(req, "SignedInfo", X);
  r += Pedaco(req, "SignatureValue", X);
  r += Pedaco(req, "KeyInfo", X);
  r += "</Signature></eventoMDFe>";
  r += "<retEventoMDFe versao=\"" + versao + "\">";
  // Takes the Y-th infEvento of the response, so one call can pair any event of a lot with its own
  // answer.
  r += Pedaco(resp, "infEvento", Y);
  r += "</retEventoMDFe></procEventoMDFe>";
  return r;
}

}  // namespace vk
