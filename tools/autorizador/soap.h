#pragma once
// The SOAP 1.2 frame of the MDF-e services (1.00 and 3.00): which path serves what, reading the request
// envelope and writing the answer.
#include <string>
#include <string_view>

#include "tools/autorizador/xml_util.h"

namespace vk::autorizador {

enum class TServico { Status, Recepcao, RetRecepcao, Consulta, Evento, RecepcaoSinc, NaoEncerrados };

struct TDescricaoServico {
  TServico servico;
  const char* apelido;     // short name for logs and --falha-servico
  const char* caminho;     // URL path
  const char* nome;        // service name of the wsdl namespace
  const char* resultado;   // result element of the answer
};

// The service served at `caminho` (compared without regard to case, as the real hosts do); null
// for any other path.
const TDescricaoServico* ServicoPorCaminho(std::string_view caminho);
const TDescricaoServico& Descricao(TServico s);

struct TPedidoSoap {
  int cStat = 0;          // 0 when the frame is fine, else the rejection
  std::string xMotivo;
  int cUF = 0;            // cUF of mdfeCabecMsg (0 when absent or not a number)
  TDocXml mensagem;       // the message inside mdfeDadosMsg, as a document of its own
  size_t tamanho = 0;     // size of that message as text
  std::string versao;     // layout of the message: "1.00" or "3.00"
};

// `compactado`: mdfeDadosMsg carries base64 of the gzip of the message (synchronous reception).
// At 3.00 the header is optional: version and UF then come from the message itself.
TPedidoSoap LerEnvelope(std::string_view corpo, bool compactado = false);

// Inflates a gzip stream; false when it is not one or holds more than `limite` bytes.
bool Descompactar(const std::string& gzip, std::string& saida, size_t limite);
bool DecodificarBase64(std::string_view texto, std::string& saida);

// The answer envelope: mdfeCabecMsg in the header and the result element holding `retorno`.
std::string MontarEnvelope(const TDescricaoServico& d, int cUF, const std::string& retorno,
                           const std::string& versao = "1.00");
// A SOAP 1.2 Fault as the hosts give it on an internal error.
std::string MontarFalhaSoap(const std::string& texto);

}  // namespace vk::autorizador
