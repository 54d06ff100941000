/*
 * Fills the event report's "Eventos" set. The fixed field list is defined first. Then one row is
 * added per event: model, series, number and month/year are cut from fixed positions of the
 * event's access key, the event type becomes a code and two descriptions, and the authorization
 * reply is copied beside the request. Whether any event belongs to the homologation environment is
 * gathered across the loop and reported once, as a report variable, at the end.
 */
#include "print/damdfe_eventos.h"

#include "mdfe/utils.h"

namespace vk {

namespace {

using T = relatorio::TTipoCampo;

// Characters [inicio, inicio + n) of a key counted from 1; what the key lacks comes out empty.
std::string Trecho(const std::string& chave, std::size_t inicio, std::size_t n) {
  // Subtracting 1 turns the 1-based start into an index; with inicio 0 it wraps to the largest
  // size_t and gives empty. substr clips n at the key's end, so Trecho("123456", 5, 9) gives "56",
  // while Trecho of a 10-character key at 21 gives "".
  return inicio - 1 < chave.size() ? chave.substr(inicio - 1, n) : std::string();
}

// Event types other than these three give an empty TipoEvento field rather than an error.
std::string CodigoEvento(TpcnTpEvento tipo) {
  switch (tipo) {
    case teCancelamento: return "110111";
    case teEncerramento: return "110112";
    case teInclusaoCondutor: return "110114";
    default: return "";
  }
}

// Plain ASCII labels for DescEvento, separate from TEventoMDFe::DescricaoTipoEvento, which fills
// DescricaoTipoEvento; unknown types give "".
std::string DescricaoEvento(TpcnTpEvento tipo) {
  switch (tipo) {
    case teCancelamento: return "Cancelamento";
    case teEncerramento: return "Encerramento";
    case teInclusaoCondutor: return "Inclusao Condutor";
    default: return "";
  }
}

}  // namespace

void CarregarDadosEventos(const TEventoMDFe& eventos, relatorio::TDadosRelatorio& dados) {
  auto& c = dados.Conjunto("Eventos");
  c.Limpar();
  c.DefinirCampo("DescricaoTipoEvento", T::Texto, 150);
  c.DefinirCampo("Modelo", T::Texto, 2);
  c.DefinirCampo("Serie", T::Texto, 3);
  c.DefinirCampo("Numero", T::Texto, 9);
  c.DefinirCampo("MesAno", T::Texto, 5);
  c.DefinirCampo("Barras", T::Texto, 44);
  c.DefinirCampo("ChaveAcesso", T::Texto, 60);
  c.DefinirCampo("cOrgao", T::Inteiro);
  c.DefinirCampo("tpAmb", T::Texto, 100);
  c.DefinirCampo("dhEvento", T::DataHora);
  c.DefinirCampo("TipoEvento", T::Texto, 6);
  c.DefinirCampo("DescEvento", T::Texto, 100);
  c.DefinirCampo("nSeqEvento", T::Inteiro);
  c.DefinirCampo("versaoEvento", T::Texto, 10);
  c.DefinirCampo("cStat", T::Inteiro);
  c.DefinirCampo("xMotivo", T::Texto, 100);
  c.DefinirCampo("nProt", T::Texto, 20);
  c.DefinirCampo("dhRegEvento", T::DataHora);
  // xJust, xCondUso and xCorrecao are defined as Blob rather than sized Texto; xCondUso and
  // xCorrecao are always written empty below.
  c.DefinirCampo("xJust", T::Blob);
  c.DefinirCampo("xCondUso", T::Blob);
  c.DefinirCampo("xCorrecao", T::Blob);
  c.DefinirCampo("xNome", T::Texto, 60);
  c.DefinirCampo("CPF", T::Texto, 14);
  bool homologacao = false;
  for (const auto& item : eventos.Evento) {
    const TInfEvento& ev = item.InfEvento;
    const TRetInfEvento& ret = item.RetInfEvento;
    const std::string& chave = ev.chMDFe;
    // Once an event of the homologation environment is seen the flag stays true, so one such event
    // among many is enough.
    homologacao = homologacao || ev.tpAmb == taHomologacao;
    // Adicionar opens the row that the Definir calls below fill, so it must come first.
    c.Adicionar();
    c.Definir("DescricaoTipoEvento", TEventoMDFe::DescricaoTipoEvento(ev.tpEvento));
    c.Definir("Modelo", Trecho(chave, 21, 2));
    c.Definir("Serie", Trecho(chave, 23, 3));
    c.Definir("Numero", Trecho(chave, 26, 9));
    // Swaps the two-character pairs at positions 5 and 3: a key whose characters 3 to 6 are "2403"
    // gives "03/24".
    c.Definir("MesAno", Trecho(chave, 5, 2) + "/" + Trecho(chave, 3, 2));
    c.Definir("Barras", chave);
    c.Definir("ChaveAcesso", FormatarChaveAcesso(chave));
    // cOrgao is an integer field but receives the key's first two characters as text.
    c.Definir("cOrgao", Trecho(chave, 1, 2));
    // Anything other than production prints the homologation banner.
    c.Definir("tpAmb", std::string(ev.tpAmb == taProducao ? "PRODUÇÃO" : "HOMOLOGAÇÃO - SEM VALOR FISCAL"));
    c.Definir("dhEvento", ev.dhEvento);
    c.Definir("TipoEvento", CodigoEvento(ev.tpEvento));
    c.Definir("DescEvento", DescricaoEvento(ev.tpEvento));
    c.Definir("nSeqEvento", static_cast<std::int64_t>(ev.nSeqEvento));
    c.Definir("versaoEvento", ev.versaoEvento());
    c.Definir("cStat", static_cast<std::int64_t>(ret.cStat));
    c.Definir("xMotivo", ret.xMotivo);
    c.Definir("nProt", ret.nProt);
    c.Definir("dhRegEvento", ret.dhRegEvento);
    c.Definir("xJust", ev.detEvento.xJust);
    c.Definir("xCondUso", std::string());
    c.Definir("xCorrecao", std::string());
    c.Definir("xNome", ev.detEvento.xNome);
    c.Definir("CPF", FormatarCPF(ev.detEvento.CPF));
  }
  // The variable is only ever set to true here; with no homologation event it is left as it was.
  if (homologacao) dados.DefinirVariavel("HOMOLOGACAO", true);
}

}  // namespace vk
