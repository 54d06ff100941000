#pragma once
// The authorizer's business: the MDF-e services at layouts 1.00 and 3.00 answering as the tax authority's hosts
// do, over the state kept in TEstado. Transport, faults and logging belong to TServidor.
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/autorizador/certificado.h"
#include "tools/autorizador/esquemas.h"
#include "tools/autorizador/estado.h"
#include "tools/autorizador/opcoes.h"
#include "tools/autorizador/soap.h"

namespace vk::autorizador {

inline constexpr const char* kVerAplic = "VKMDFE-AUT_1.00";

class TAutorizador {
 public:
  TAutorizador(const TOpcoes& opcoes, TEsquemas& esquemas, TEstado& estado, const TCadeiaConfianca& cadeia);

  // The whole answer envelope for one request body. Raises only on internal failures (database).
  std::string Atender(const TDescricaoServico& servico, std::string_view corpo);

 private:
  std::string Status(xmlDoc* msg, int cUF);
  std::string Recepcao(xmlDoc* msg, size_t tamanho, int cUF);
  std::string RetRecepcao(xmlDoc* msg, int cUF);
  std::string Consulta(xmlDoc* msg, int cUF);
  std::string Evento(xmlDoc* msg, int cUF);
  std::string RecepcaoSinc(xmlDoc* msg, size_t tamanho, int cUF);
  std::string NaoEncerrados(xmlDoc* msg, int cUF);
  // protMDFe for one signed MDFe element, recording the manifest when it is authorized.
  std::string Autorizacao(xmlNode* mdfe);
  std::string Rejeitar(const TDescricaoServico& servico, int cUF, int cStat, const std::string& xMotivo);

  std::time_t Agora() const { return std::time(nullptr) + opcoes_.desvioRelogio; }
  std::string ProcessarLote(const TLote& lote);
  std::string NovoProtocolo(int cUF);

  std::string RetStatus(int cUF, int cStat, const std::string& xMotivo);
  std::string RetEnvi(int cUF, int cStat, const std::string& xMotivo, const std::string& nRec = "");
  std::string RetConsReci(int cUF, const std::string& nRec, int cStat, const std::string& xMotivo,
                          const std::string& protocolo = "");
  std::string RetConsSit(int cUF, int cStat, const std::string& xMotivo, const std::string& extra = "");
  std::string RetMDFe(int cUF, int cStat, const std::string& xMotivo, const std::string& protocolo = "");
  std::string RetNaoEnc(int cUF, int cStat, const std::string& xMotivo, const std::string& lista = "");
  std::string Esquema(const char* nome) const { return std::string(nome) + "_v" + versao_ + ".xsd"; }

  const TOpcoes& opcoes_;
  TEsquemas& esquemas_;
  TEstado& estado_;
  const TCadeiaConfianca& cadeia_;
  std::mutex mutex_;
  std::string versao_ = "1.00";  // layout of the request being answered (guarded by mutex_)
};

// "Rejeição: Falha no schema XML" with the validator's reason, within the 255 characters of xMotivo.
std::string MotivoSchema(const std::string& detalhe);

}  // namespace vk::autorizador
