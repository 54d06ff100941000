/*
 * Builds a processed MDF-e (mdfeProc) text from a saved MDF-e file and one saved query response.
 * GerarXML reads the key from the MDF-e's Id attribute and calls exactly one of ProtocoloDoRecibo
 * or ProtocoloDaSituacao to get the protMDFe block. It renders only when Gerador's alert list is
 * empty. Problems become alerts, never exceptions, and Dados.chMDFe and Dados.nProt are filled
 * along the way.
 */
#include "mdfe/proc_mdfe.h"

#include <filesystem>

#include "mdfe/leitor.h"
#include "mdfe/utils.h"

namespace vk {
namespace {

constexpr const char* kMsgArquivo = "Arquivo não encontrado";

bool Existe(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && std::filesystem::is_regular_file(caminho, ec);
}

// Trims every byte up to and including the space from both ends; the unsigned cast keeps UTF-8
// bytes above 127 from comparing as negative and being trimmed.
std::string Aparado(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

// "<name>" + the text between the first "<name>" and the next "</name>" of the source + "</name>".
std::string CopiarElemento(std::string_view origem, const std::string& nome) {
  // With either marker absent the result is still an empty element such as "<nProt></nProt>"
  // rather than nothing.
  return "<" + nome + ">" + RetornarConteudoEntre(origem, "<" + nome + ">", "</" + nome + ">") + "</" + nome + ">";
}

}  // namespace

std::string TProcMDFeGerador::ProtocoloDoRecibo(const std::string& chave) {
  TLeitor leitor;
  leitor.CarregarArquivo(Dados.PathRetConsReciMDFe);
  for (int i = 1;; ++i) {
    const std::string_view grupo = leitor.rExtrai(1, "protMDFe", "", i);
    if (grupo.empty()) break;
    if (leitor.rCampo(tcStr, "chMDFe").AsString() == chave) Dados.nProt = leitor.rCampo(tcStr, "nProt").AsString();
    // A trimmed nProt that is present counts as a match. The whole alert list is then cleared,
    // including alerts GerarXML raised before this call, and the matching group is returned
    // verbatim.
    if (!Aparado(Dados.nProt).empty()) {
      Gerador.ListaDeAlertas.clear();
      return std::string(grupo);
    }
    // Each group passed without a protocol adds one alert, so three non-matching groups and no
    // match leave three XR01 alerts and an empty result.
    Gerador.wAlerta("XR01", "PROTOCOLO/MDFe", "Numero do protocolo", ERR_MSG_VAZIO);
  }
  return {};
}

std::string TProcMDFeGerador::ProtocoloDaSituacao() {
  TLeitor leitor;
  leitor.CarregarArquivo(Dados.PathRetConsSitMDFe);
  const std::string& R = leitor.Arquivo();
  // Only the first cStat in the file decides. "101" takes dhRecbto and nProt from infCanc and
  // anything else takes them from infProt, while the other copied fields come from their first
  // match anywhere in the response.
  const bool cancelado = Aparado(RetornarConteudoEntre(R, "<cStat>", "</cStat>")) == "101";
  const std::string P = cancelado ? RetornarConteudoEntre(R, "<infCanc", "</infCanc>")
                                  : RetornarConteudoEntre(R, "<infProt", "</infProt>");
  Dados.nProt = RetornarConteudoEntre(P, "<nProt>", "</nProt>");
  std::string t = "<protMDFe versao=\"1.00\"><infProt>";
  t += CopiarElemento(R, "tpAmb");
  t += CopiarElemento(R, "verAplic");
  t += CopiarElemento(R, "chMDFe");
  t += CopiarElemento(P, "dhRecbto");
  t += CopiarElemento(P, "nProt");
  t += CopiarElemento(R, "digVal");
  t += CopiarElemento(R, "cStat");
  t += CopiarElemento(R, "xMotivo");
  t += "</infProt></protMDFe>";
  return t;
}

bool TProcMDFeGerador::GerarXML() {
  // Cleared first so that ProtocoloDoRecibo's emptiness test only sees a protocol found in this
  // call.
  Dados.nProt.clear();
  std::string protocolo;

  std::string arquivoMDFe;
  const bool temMDFe = Existe(Dados.PathMDFe);
  if (temMDFe) {
    TLeitor leitor;
    leitor.CarregarArquivo(Dados.PathMDFe);
    arquivoMDFe = leitor.Arquivo();
  } else {
    Gerador.wAlerta("XR04", "MDFe", "MDFe", kMsgArquivo);
  }
  Dados.chMDFe = RetornarConteudoEntre(arquivoMDFe, "Id=\"MDFe", "\"");
  if (Aparado(Dados.chMDFe).empty()) Gerador.wAlerta("XR01", "ID/MDFe", "Numero da chave do MDFe", ERR_MSG_VAZIO);

  // Both paths set, or both empty, falls through to the final else.
  const bool recibo = !Dados.PathRetConsReciMDFe.empty() && Dados.PathRetConsSitMDFe.empty();
  const bool situacao = !Dados.PathRetConsSitMDFe.empty() && Dados.PathRetConsReciMDFe.empty();
  if (recibo) {
    if (!Existe(Dados.PathRetConsReciMDFe))
      Gerador.wAlerta("XR06", "PROTOCOLO", "PROTOCOLO", kMsgArquivo);
    else
      protocolo = ProtocoloDoRecibo(Dados.chMDFe);
  } else if (situacao) {
    if (!Existe(Dados.PathRetConsSitMDFe))
      Gerador.wAlerta("XR06", "SITUAÇÃO", "SITUAÇÃO", kMsgArquivo);
    else
      protocolo = ProtocoloDaSituacao();
  } else {
    // Neither or both responses given: there is no protocol to append.
    Gerador.wAlerta("XR06", "PROTOCOLO", "PROTOCOLO", ERR_MSG_VAZIO);
  }

  // A receipt match clears the earlier alerts; without the MDFe element the document would be
  // malformed, so that case stays an alert.
  const std::string elemento = RetornarConteudoEntre(arquivoMDFe, "<MDFe xmlns", "</MDFe>");
  // With no MDF-e file this is reached only after a receipt match cleared the earlier XR04, which
  // is why the message then says the file was not found.
  if (Gerador.ListaDeAlertas.empty() && elemento.empty())
    Gerador.wAlerta("XR04", "MDFe", "MDFe", temMDFe ? std::string_view(ERR_MSG_VAZIO) : std::string_view(kMsgArquivo));

  if (!Gerador.ListaDeAlertas.empty()) return false;
  Gerador.LimparDocumento();
  Gerador.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
  Gerador.wGrupo("mdfeProc versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"");
  // The extracted text lacks its opening "<MDFe xmlns" and its closing tag, so both are restored
  // around it.
  Gerador.wTexto("<MDFe xmlns" + elemento + "</MDFe>");
  Gerador.wTexto(protocolo);
  Gerador.wGrupo("/mdfeProc");
  return true;
}

}  // namespace vk
