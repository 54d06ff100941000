#pragma once
// TEmissorMDFe: the one object through which the program issues manifests. It owns the settings,
// the manifest collection, the event set and the web-service operations, and links to the DAMDFE
// printer.
#include <functional>
#include <memory>
#include <string>

#include "core/errors.h"
#include "mdfe/conversao.h"
#include "services/configuracoes.h"
#include "services/webservices300.h"

namespace vk {

class TManifestos;
class TEventoMDFe;
class TWebServices;
class TEmissorMDFeDAMDFeClass;

// The component's own exception (event paths).
class EEmissorMDFeException : public EVKException {
 public:
  using EVKException::EVKException;
};

using TEmissorMDFeLog = std::function<void(const std::string& Mensagem)>;

class TEmissorMDFe {
 public:
  TEmissorMDFe();
  ~TEmissorMDFe();
  TEmissorMDFe(const TEmissorMDFe&) = delete;
  TEmissorMDFe& operator=(const TEmissorMDFe&) = delete;

  TConfiguracoes& Configuracoes() { return *FConfiguracoes; }
  const TConfiguracoes& Configuracoes() const { return *FConfiguracoes; }
  TManifestos& Manifestos() { return *FManifestos; }
  const TManifestos& Manifestos() const { return *FManifestos; }
  TEventoMDFe& EventoMDFe() { return *FEventoMDFe; }
  const TEventoMDFe& EventoMDFe() const { return *FEventoMDFe; }
  TWebServices& WebServices() { return *FWebServices; }
  const TWebServices& WebServices() const { return *FWebServices; }

  // The printer link; both sides always point at each other (see TEmissorMDFeDAMDFeClass).
  TEmissorMDFeDAMDFeClass* DAMDFe() const { return FDAMDFe; }
  void DAMDFe(TEmissorMDFeDAMDFeClass* valor);

  TStatusEmissorMDFe Status() const { return FStatus; }
  // Used by the operations; calls OnStatusChange only when the value changes.
  void SetStatus(TStatusEmissorMDFe valor);

  std::function<void(TEmissorMDFe& Sender)> OnStatusChange;
  TEmissorMDFeLog OnGerarLog;
  // Passes a text to OnGerarLog when it is set.
  void GerarLog(const std::string& Mensagem) const;

  // Signs, validates and sends the collection (one manifest) as lot ALote, then fetches the result.
  bool Enviar(int ALote, bool Imprimir = true);
  bool Enviar(const std::string& ALote, bool Imprimir = true);
  // Situation query of every manifest of the collection.
  bool Consultar();
  // Sends the one event of EventoMDFe, completed from the loaded manifest.
  bool EnviarEventoMDFe(int idLote);
  void ImprimirEvento();
  void ImprimirEventoPDF();

  // Layout 3.00: the web services with this component's settings (certificate as the TLS client
  // certificate, hosts, CA, time-outs, answer limit and the transport of WebServices()).
  TConfig300 Config300();
  TWebServices300 WebServices300();
  // Signs and validates the one event of EventoMDFe as a 3.00 eventoMDFe and sends it. The request
  // and the answer are saved as the 1.00 event's are; a registered event (135/136) gets its
  // procEventoMDFe saved and placed in the event's RetInfEvento. Transport failures propagate.
  TRetEvento300 EnviarEventoMDFe300();

 private:
  friend class TEmissorMDFeDAMDFeClass;
  std::unique_ptr<TConfiguracoes> FConfiguracoes;
  std::unique_ptr<TManifestos> FManifestos;
  std::unique_ptr<TEventoMDFe> FEventoMDFe;
  std::unique_ptr<TWebServices> FWebServices;
  TEmissorMDFeDAMDFeClass* FDAMDFe = nullptr;
  TStatusEmissorMDFe FStatus = stMDFeIdle;
};

}  // namespace vk
