#include "tools/autorizador/soap.h"

#include <algorithm>
#include <cctype>

namespace vk::autorizador {
namespace {

constexpr TDescricaoServico kServicos[] = {
    {TServico::Status, "status", "/ws/MDFeStatusServico/MDFeStatusServico.asmx", "MDFeStatusServico",
     "mdfeStatusServicoMDFResult"},
    {TServico::Recepcao, "recepcao", "/ws/MDFerecepcao/MDFeRecepcao.asmx", "MDFeRecepcao", "mdfeRecepcaoLoteResult"},
    {TServico::RetRecepcao, "retrecepcao", "/ws/MDFeRetRecepcao/MDFeRetRecepcao.asmx", "MDFeRetRecepcao",
     "mdfeRetRecepcaoResult"},
    {TServico::Consulta, "consulta", "/ws/MDFeConsulta/MDFeConsulta.asmx", "MDFeConsulta", "mdfeConsultaMDFResult"},
    {TServico::Evento, "evento", "/ws/MDFeRecepcaoEvento/MDFeRecepcaoEvento.asmx", "MDFeRecepcaoEvento",
     "mdfeRecepcaoEventoResult"},
};

bool IguaisSemCaixa(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

TPedidoSoap Rejeitar(TPedidoSoap p, int cStat, const char* motivo) {
  p.cStat = cStat;
  p.xMotivo = motivo;
  return p;
}

}  // namespace

const TDescricaoServico* ServicoPorCaminho(std::string_view caminho) {
  for (const auto& d : kServicos)
    if (IguaisSemCaixa(caminho, d.caminho)) return &d;
  return nullptr;
}

const TDescricaoServico& Descricao(TServico s) {
  for (const auto& d : kServicos)
    if (d.servico == s) return d;
  return kServicos[0];
}

TPedidoSoap LerEnvelope(std::string_view corpo) {
  TPedidoSoap p;
  TDocXml envelope = LerXml(corpo);
  if (!envelope) return Rejeitar(std::move(p), 243, "Rejeição: XML Mal Formado");
  xmlNode* raiz = xmlDocGetRootElement(envelope.get());
  if (Nome(raiz) != "Envelope") return Rejeitar(std::move(p), 243, "Rejeição: XML Mal Formado");

  xmlNode* cabecalho = Filho(Filho(raiz, "Header"), "mdfeCabecMsg");
  if (!cabecalho) return Rejeitar(std::move(p), 242, "Rejeição: Elemento mdfeCabecMsg inexistente no SOAP Header");
  xmlNode* cUF = Filho(cabecalho, "cUF");
  if (cUF) {
    const std::string t = Texto(cUF);
    if (t.size() == 2 && std::isdigit(static_cast<unsigned char>(t[0])) && std::isdigit(static_cast<unsigned char>(t[1])))
      p.cUF = std::stoi(t);
  }
  if (!cUF) return Rejeitar(std::move(p), 409, "Rejeição: Campo cUF inexistente no elemento mdfeCabecMsg do SOAP Header");
  xmlNode* versao = Filho(cabecalho, "versaoDados");
  if (!versao)
    return Rejeitar(std::move(p), 411, "Rejeição: Campo versaoDados inexistente no elemento mdfeCabecMsg do SOAP Header");
  if (Texto(versao) != "1.00") return Rejeitar(std::move(p), 239, "Rejeição: Cabeçalho - Versão do arquivo XML não suportada");

  xmlNode* dados = Filho(Filho(raiz, "Body"), "mdfeDadosMsg");
  if (!dados) return Rejeitar(std::move(p), 243, "Rejeição: XML Mal Formado");
  if (xmlNode* mensagem = PrimeiroElemento(dados)) {
    p.mensagem = Isolar(mensagem);
    if (p.mensagem) p.tamanho = Serializar(xmlDocGetRootElement(p.mensagem.get())).size();
  } else {
    // Some senders escape the message as text inside mdfeDadosMsg.
    const std::string texto = Texto(dados);
    p.tamanho = texto.size();
    p.mensagem = LerXml(texto);
  }
  if (!p.mensagem) return Rejeitar(std::move(p), 243, "Rejeição: XML Mal Formado");
  return p;
}

std::string MontarEnvelope(const TDescricaoServico& d, int cUF, const std::string& retorno) {
  const std::string ns = std::string("http://www.portalfiscal.inf.br/mdfe/wsdl/") + d.nome;
  std::string r;
  r.reserve(retorno.size() + 600);
  r += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  r += "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
  r += "<soap12:Header><mdfeCabecMsg xmlns=\"" + ns + "\"><cUF>" + std::to_string(cUF) +
       "</cUF><versaoDados>1.00</versaoDados></mdfeCabecMsg></soap12:Header>";
  r += "<soap12:Body><" + std::string(d.resultado) + " xmlns=\"" + ns + "\">" + retorno + "</" + d.resultado +
       "></soap12:Body></soap12:Envelope>";
  return r;
}

std::string MontarFalhaSoap(const std::string& texto) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><soap12:Fault>"
         "<soap12:Code><soap12:Value>soap12:Receiver</soap12:Value></soap12:Code>"
         "<soap12:Reason><soap12:Text xml:lang=\"pt-BR\">" +
         EscaparXml(texto) + "</soap12:Text></soap12:Reason></soap12:Fault></soap12:Body></soap12:Envelope>";
}

}  // namespace vk::autorizador
