/*
 * Handles the SOAP 1.2 layer of the authorizer: the table of served services, looked up by path or
 * by TServico, the unpacking of a request envelope into a TPedidoSoap, and the building of answer
 * envelopes and faults. LerEnvelope parses the envelope, takes the message from mdfeDadosMsg in
 * one of three forms (gzip in base64, embedded element, or escaped text), then reads cUF and
 * versaoDados from the header. Each problem stops the reading and returns the request with cStat
 * and xMotivo set. DecodificarBase64 and Descompactar serve the compressed form.
 */
#include "tools/autorizador/soap.h"

#include <algorithm>
#include <cctype>

#include <openssl/evp.h>
#include <zlib.h>

namespace vk::autorizador {
namespace {

// apelido is the name --falha-servico and the log files use, caminho is matched against the
// request path, nome builds the answer namespace and resultado names the Body element of the
// answer.
constexpr TDescricaoServico kServicos[] = {
    {TServico::Status, "status", "/ws/MDFeStatusServico/MDFeStatusServico.asmx", "MDFeStatusServico",
     "mdfeStatusServicoMDFResult"},
    {TServico::Recepcao, "recepcao", "/ws/MDFerecepcao/MDFeRecepcao.asmx", "MDFeRecepcao", "mdfeRecepcaoLoteResult"},
    {TServico::RetRecepcao, "retrecepcao", "/ws/MDFeRetRecepcao/MDFeRetRecepcao.asmx", "MDFeRetRecepcao",
     "mdfeRetRecepcaoResult"},
    {TServico::Consulta, "consulta", "/ws/MDFeConsulta/MDFeConsulta.asmx", "MDFeConsulta", "mdfeConsultaMDFResult"},
    {TServico::Evento, "evento", "/ws/MDFeRecepcaoEvento/MDFeRecepcaoEvento.asmx", "MDFeRecepcaoEvento",
     "mdfeRecepcaoEventoResult"},
    {TServico::RecepcaoSinc, "recepcaosinc", "/ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx", "MDFeRecepcaoSinc",
     "mdfeRecepcaoResult"},
    {TServico::NaoEncerrados, "naoencerrados", "/ws/MDFeConsNaoEnc/MDFeConsNaoEnc.asmx", "MDFeConsNaoEnc",
     "mdfeConsNaoEncResult"},
};

// Largest manifest accepted once inflated: far above any real one, and it keeps a small gzip bomb
// from filling the memory.
constexpr size_t kLimiteDescompactado = 8u * 1024u * 1024u;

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
  // Paths are compared without regard to case, so a lowercase path matches too.
  for (const auto& d : kServicos)
    if (IguaisSemCaixa(caminho, d.caminho)) return &d;
  return nullptr;
}

const TDescricaoServico& Descricao(TServico s) {
  for (const auto& d : kServicos)
    if (d.servico == s) return d;
  // An unknown value falls back to the first entry, Status.
  return kServicos[0];
}

bool DecodificarBase64(std::string_view texto, std::string& saida) {
  std::string limpo;
  limpo.reserve(texto.size());
  for (char c : texto)
    if (!std::isspace(static_cast<unsigned char>(c))) limpo += c;
  // Whitespace is dropped first; only non-empty text in whole groups of four characters is
  // accepted.
  if (limpo.empty() || limpo.size() % 4 != 0) return false;
  // Every 4 characters give at most 3 bytes, so 8 characters reserve 6.
  saida.assign(limpo.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(saida.data()),
                                reinterpret_cast<const unsigned char*>(limpo.data()), static_cast<int>(limpo.size()));
  if (n < 0) return false;
  size_t tamanho = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (limpo.back() == '=') --tamanho;
  // A second '=' removes one more byte: "QQ==" decodes as 3 bytes and is cut to 1.
  if (limpo.size() > 1 && limpo[limpo.size() - 2] == '=') --tamanho;
  saida.resize(tamanho);
  return true;
}

bool Descompactar(const std::string& gzip, std::string& saida, size_t limite) {
  saida.clear();
  // 18 bytes is the smallest gzip member, a 10-byte header plus an 8-byte trailer, and 0x1f 0x8b
  // is the gzip magic.
  if (gzip.size() < 18 || static_cast<unsigned char>(gzip[0]) != 0x1f || static_cast<unsigned char>(gzip[1]) != 0x8b)
    return false;
  z_stream z{};
  // 16 + MAX_WBITS makes zlib expect the gzip wrapper and check its trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  z.avail_in = static_cast<uInt>(gzip.size());
  char bloco[16384];
  int r = Z_OK;
  // Inflates in 16 KiB blocks and appends each one. The loop ends at Z_STREAM_END, on any zlib
  // error, or when the output passes limite.
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(bloco);
    z.avail_out = sizeof bloco;
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) break;
    saida.append(bloco, sizeof bloco - z.avail_out);
    // Going past limite is turned into Z_MEM_ERROR, so the call returns false with the partial
    // output.
    if (saida.size() > limite) r = Z_MEM_ERROR;
    if (r == Z_OK && z.avail_in == 0 && z.avail_out != 0) r = Z_DATA_ERROR;  // stream ended early
  }
  inflateEnd(&z);
  // Only a complete stream counts; bytes after the first gzip member are left unread.
  return r == Z_STREAM_END;
}

TPedidoSoap LerEnvelope(std::string_view corpo, bool compactado) {
  TPedidoSoap p;
  TDocXml envelope = LerXml(corpo);
  // 243 for an envelope that does not parse, or whose root is not Envelope.
  if (!envelope) return Rejeitar(std::move(p), 243, "Rejeição: XML Mal Formado");
  xmlNode* raiz = xmlDocGetRootElement(envelope.get());
  if (Nome(raiz) != "Envelope") return Rejeitar(std::move(p), 243, "Rejeição: XML Mal Formado");

  // The message first: at 3.00 it decides whether the header may be left out.
  xmlNode* dados = Filho(Filho(raiz, "Body"), "mdfeDadosMsg");
  if (!dados) return Rejeitar(std::move(p), 243, "Rejeição: XML Mal Formado");
  // Any failure in base64 or gzip gives 244. tamanho is the inflated size, read before the XML is
  // parsed.
  if (compactado) {
    std::string gzip, xml;
    if (!DecodificarBase64(Texto(dados), gzip) || !Descompactar(gzip, xml, kLimiteDescompactado))
      return Rejeitar(std::move(p), 244, "Rejeição: Falha na descompactação da área de dados");
    p.tamanho = xml.size();
    p.mensagem = LerXml(xml);
  } else if (xmlNode* mensagem = PrimeiroElemento(dados)) {
    p.mensagem = Isolar(mensagem);
    // Here tamanho is the length of the serialized element, not of the bytes received.
    if (p.mensagem) p.tamanho = Serializar(xmlDocGetRootElement(p.mensagem.get())).size();
  } else {
    // Some senders escape the message as text inside mdfeDadosMsg.
    const std::string texto = Texto(dados);
    p.tamanho = texto.size();
    p.mensagem = LerXml(texto);
  }
  if (!p.mensagem) return Rejeitar(std::move(p), 243, "Rejeição: XML Mal Formado");
  xmlNode* msg = xmlDocGetRootElement(p.mensagem.get());
  std::string versaoMensagem = Atributo(msg, "versao");
  // A message root without versao takes the version from its infMDFe child.
  if (versaoMensagem.empty()) versaoMensagem = Atributo(Filho(msg, "infMDFe"), "versao");

  xmlNode* cabecalho = Filho(Filho(raiz, "Header"), "mdfeCabecMsg");
  if (!cabecalho) {
    // A missing header is allowed only for a 3.00 message, and cUF is not read in that case.
    if (versaoMensagem == "3.00") {
      p.versao = "3.00";
      return p;
    }
    return Rejeitar(std::move(p), 242, "Rejeição: Elemento mdfeCabecMsg inexistente no SOAP Header");
  }
  xmlNode* cUF = Filho(cabecalho, "cUF");
  if (cUF) {
    const std::string t = Texto(cUF);
    // cUF is kept only when it is exactly two digits; a present cUF with other text still passes
    // the 409 check below.
    if (t.size() == 2 && std::isdigit(static_cast<unsigned char>(t[0])) && std::isdigit(static_cast<unsigned char>(t[1])))
      p.cUF = std::stoi(t);
  }
  if (!cUF) return Rejeitar(std::move(p), 409, "Rejeição: Campo cUF inexistente no elemento mdfeCabecMsg do SOAP Header");
  xmlNode* versao = Filho(cabecalho, "versaoDados");
  if (!versao)
    return Rejeitar(std::move(p), 411, "Rejeição: Campo versaoDados inexistente no elemento mdfeCabecMsg do SOAP Header");
  p.versao = Texto(versao);
  // Only 1.00 and 3.00 pass. Anything else returns 239, with versao set to "1.00".
  if (p.versao != "1.00" && p.versao != "3.00") {
    p.versao = "1.00";
    return Rejeitar(std::move(p), 239, "Rejeição: Cabeçalho - Versão do arquivo XML não suportada");
  }
  return p;
}

std::string MontarEnvelope(const TDescricaoServico& d, int cUF, const std::string& retorno, const std::string& versao) {
  // The namespace is the WSDL base followed by the service's nome; retorno is inserted as is,
  // without escaping.
  const std::string ns = std::string("http://www.portalfiscal.inf.br/mdfe/wsdl/") + d.nome;
  std::string r;
  r.reserve(retorno.size() + 600);
  r += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  r += "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
  r += "<soap12:Header><mdfeCabecMsg xmlns=\"" + ns + "\"><cUF>" + std::to_string(cUF) +
       "</cUF><versaoDados>" + versao + "</versaoDados></mdfeCabecMsg></soap12:Header>";
  r += "<soap12:Body><" + std::string(d.resultado) + " xmlns=\"" + ns + "\">" + retorno + "</" + d.resultado +
       "></soap12:Body></soap12:Envelope>";
  return r;
}

// Only the reason text is escaped, and the fault code is always soap12:Receiver.
std::string MontarFalhaSoap(const std::string& texto) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><soap12:Fault>"
         "<soap12:Code><soap12:Value>soap12:Receiver</soap12:Value></soap12:Code>"
         "<soap12:Reason><soap12:Text xml:lang=\"pt-BR\">" +
         EscaparXml(texto) + "</soap12:Text></soap12:Reason></soap12:Fault></soap12:Body></soap12:Envelope>";
}

}  // namespace vk::autorizador
