#include "tools/autorizador/regras_conteudo.h"

#include <chrono>
#include <vector>

#include "core/datetime.h"
#include "core/fuso_horario.h"
#include "tools/autorizador/fronteiras.h"
#include "tools/autorizador/xml_util.h"

namespace vk::autorizador {
namespace {

// The text of `campo` in every child `grupo` of `pai`, in order.
std::vector<std::string> Valores(xmlNode* pai, const char* grupo, const char* campo) {
  std::vector<std::string> r;
  for (xmlNode* n = pai ? pai->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && Nome(n) == grupo) r.push_back(TextoFilho(n, campo));
  return r;
}

// A municipality's IBGE code starts with its state's; abroad is "EX" with municipality 9999999.
bool MunicipioDaUF(const std::string& cMun, const std::string& uf) {
  const int codigo = uf == "EX" ? 99 : CodigoIbgeUF(uf);
  return codigo != 0 && cMun.size() == 7 && cMun.compare(0, 2, std::to_string(codigo)) == 0;
}

bool TodosDaUF(const std::vector<std::string>& municipios, const std::string& uf) {
  for (const std::string& m : municipios)
    if (!MunicipioDaUF(m, uf)) return false;
  return true;
}

// UFIni, the route states in order and UFFim: each step crosses one land border. A trip within one
// state or to a neighbour has no route to give.
bool PercursoValido(const std::string& ufIni, const std::vector<std::string>& percurso, const std::string& ufFim) {
  if (ufIni == ufFim || FazemFronteira(ufIni, ufFim)) return percurso.empty();
  if (percurso.empty()) return false;
  std::string anterior = ufIni;
  for (const std::string& uf : percurso) {
    if (!FazemFronteira(anterior, uf)) return false;
    anterior = uf;
  }
  return FazemFronteira(anterior, ufFim);
}

// The instant dhEmi names. At 1.00 it carries no offset: it is the wall time of the issuer's state
// (São Paulo's when the state is unknown).
std::optional<TInstante> InstanteEmissao(xmlNode* infMDFe, const std::string& versao) {
  const std::string dhEmi = TextoFilho(Filho(infMDFe, "ide"), "dhEmi");
  if (versao != "1.00") {
    TInstante t;
    return TryParseInstante(dhEmi, t) ? std::optional<TInstante>(t) : std::nullopt;
  }
  TDateTime local;
  if (!TryParseDateTime(dhEmi, local)) return std::nullopt;
  return InstanteUF(local, TextoFilho(Filho(Filho(infMDFe, "emit"), "enderEmit"), "UF"));
}

}  // namespace

std::optional<TRecusaConteudo> ConferirConteudo(xmlNode* infMDFe, const std::string& versao, std::time_t agora) {
  xmlNode* ide = Filho(infMDFe, "ide");
  const std::string ufIni = TextoFilho(ide, "UFIni");
  const std::string ufFim = TextoFilho(ide, "UFFim");
  // 212 is the NF-e's code for this rule; the MDF-e's own is not confirmed.
  const std::optional<TInstante> emissao = InstanteEmissao(infMDFe, versao);
  if (emissao && *emissao > std::chrono::system_clock::from_time_t(agora + kToleranciaEmissao))
    return TRecusaConteudo{212, "Rejeição: Data de emissão posterior à data de recebimento"};
  // 614 is this authorizer's choice; the official code for the loading state is not confirmed.
  if (!TodosDaUF(Valores(ide, "infMunCarrega", "cMunCarrega"), ufIni))
    return TRecusaConteudo{614, "Rejeição: Código de Município diverge da UF de carregamento do MDF-e"};
  if (TextoFilho(ide, "modal") == "1" && !PercursoValido(ufIni, Valores(ide, "infPercurso", "UFPer"), ufFim))
    return TRecusaConteudo{663, "Rejeição: Percurso informado inválido"};
  if (!TodosDaUF(Valores(Filho(infMDFe, "infDoc"), "infMunDescarga", "cMunDescarga"), ufFim))
    return TRecusaConteudo{612, "Rejeição: Código de Município diverge da UF de descarregamento do MDF-e"};
  return std::nullopt;
}

std::string TextoRegrasConteudo() {
  return R"(
Regras de conteúdo (leiautes 1.00 e 3.00, depois do schema, da assinatura e da chave; a primeira
quebrada dá a rejeição):
  212  dhEmi mais de 5 minutos adiante do relógio do autorizador: "Rejeição: Data de emissão
       posterior à data de recebimento". No 1.00 dhEmi não tem fuso e é lido como hora local da UF
       do emitente (enderEmit/UF; America/Sao_Paulo quando não é uma UF). O código é o da NF-e: o
       do MDF-e não está confirmado.
  614  cada cMunCarrega pertence à UFIni (os dois primeiros dígitos do código IBGE são os da UF):
       "Rejeição: Código de Município diverge da UF de carregamento do MDF-e". Código e texto são
       escolha deste autorizador: os oficiais não estão confirmados.
  663  modal rodoviário: UFIni, as UFPer na ordem e UFFim, cada par seguido com fronteira
       terrestre; sem infPercurso quando UFIni e UFFim são a mesma UF ou vizinhas, e com ele
       quando não são: "Rejeição: Percurso informado inválido".
  612  cada cMunDescarga pertence à UFFim: "Rejeição: Código de Município diverge da UF de
       descarregamento do MDF-e".
)";
}

}  // namespace vk::autorizador
