#pragma once
// The SOAP 1.2 frame of the five MDF-e services: which path serves what, reading the request
// envelope and writing the answer.
#include <string>
#include <string_view>

#include "tools/autorizador/xml_util.h"

namespace vk::autorizador {

enum class TServico { Status, Recepcao, RetRecepcao, Consulta, Evento };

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
};

TPedidoSoap LerEnvelope(std::string_view corpo);

// The answer envelope: mdfeCabecMsg in the header and the result element holding `retorno`.
std::string MontarEnvelope(const TDescricaoServico& d, int cUF, const std::string& retorno);
// A SOAP 1.2 Fault as the hosts give it on an internal error.
std::string MontarFalhaSoap(const std::string& texto);

}  // namespace vk::autorizador
