#pragma once
// MDF-e writer: renders one document model as the XML of its layout, 1.00 or 3.00 (`TMDFe::Versao`),
// or as mdfeProc when the model carries an authorisation protocol, computing the access key and
// writing it back into the model.
#include <string>

#include "mdfe/gerador.h"
#include "mdfe/leiaute300.h"
#include "mdfe/mdfe_classes.h"

namespace vk {

class TMDFeW {
 public:
  // The writer's own options (distinct from the engine's options of the same name).
  class TGeradorOpcoes {
   public:
    bool AjustarTagNro = true;
    bool NormatizarMunicipios = false;
    TpcnTagAssinatura GerarTagAssinatura = taSomenteSeAssinada;
    std::string PathArquivoMunicipios;
    bool ValidarInscricoes = false;
    bool ValidarListaServicos = false;  // not used by this writer
  };

  explicit TMDFeW(TMDFe& AOwner);

  TGerador Gerador;
  TMDFe& MDFe;
  TGeradorOpcoes Opcoes;
  TMDFeVersao VersaoDF = ve100a;  // variant of layout 1.00
  // Layout 3.00, contingency issue (tpEmis 2): signs the key for the QR code. Without it the writer
  // keeps a contingency QR code the model already holds for the same key, else raises an alert.
  TAssinadorQRCode AssinarQRCode;
  // Layout 3.00: the rule that says whether MDFe.procMDFe is this document's authorization. Without
  // it no protocol is joined.
  TConferenciaProtocolo ConferirProtocolo;

  // Renders into Gerador.ArquivoFormatoXML; true when Gerador.ListaDeAlertas is empty afterwards.
  // When the access key cannot be computed the alert is raised, nothing is written and the result
  // is false. Sets MDFe.infMDFe.ID, Ide.cDV, Ide.cMDF and signature.URI (and, in 3.00,
  // infMDFeSupl.qrCodMDFe). A model whose Ide.modelo is not a number throws EVKException before
  // anything is written. In 3.00 the protocol is joined only when ConferirProtocolo
  // accepts it; otherwise an alert is raised and the plain MDFe is written.
  bool GerarXml();

 private:
  void GerarIde();
  void GerarEmit();
  void GerarEnderEmit();
  void GerarInfModal();
  void GerarRodo();
  void GerarProp(const Tprop& prop, bool reboque);
  void GerarAereo();
  void GerarAquav();
  void GerarFerrov();
  void GerarInfDoc();
  template <class C>
  void GerarUnidTransp(const C& unidades);
  void GerarTot();
  void GerarLacres();
  void GerarAutXML();
  void GerarInfAdic();
  void GerarAssinatura();
  void GerarProtocolo();
  void AlertaOcorrencias(std::size_t quantidade, std::size_t maximo, const char* ID, const char* TAG,
                         const char* Descricao = "");
  std::string NomeMunicipio(int cMun, const std::string& xMun, const std::string& UF) const;

  // Layout 3.00 (mdfe/mdfe_w300.cpp).
  bool GerarXml300();
  void GerarIde300();
  void GerarEmit300();
  void GerarInfModal300();
  void GerarRodo300();
  void GerarInfANTT();
  void GerarProp300(const Tprop& prop, bool reboque);
  void GerarAereo300();
  void GerarAquav300();
  void GerarFerrov300();
  void GerarInfDoc300();
  template <class C>
  void GerarUnidTransp300(const C& unidades);
  void GerarPeri(const TperiCollection& peri);
  void GerarSeg();
  void GerarProdPred();
  void GerarLocal(const char* grupo, const TinfLocal& local);
  void GerarTot300();
  void GerarAutXML300();
  void GerarInfAdic300();
  void GerarInfRespTec();
  void GerarInfMDFeSupl(const std::string& chave);
  bool ProtocoloConfere300(const std::string& chave);
  void GerarProtocolo300();
  std::string TextoProtocolo300() const;
  void CampoDocumento300(const char* ID, std::string_view documento, bool obrigatorio, const char* tagCNPJ = "CNPJ",
                         const char* tagCPF = "CPF", std::string_view idEstrangeiro = {});
  void CampoChave300(const char* ID, const char* TAG, const std::string& chave);
  void CampoCodigo(const char* ID, const char* TAG, std::string_view valor, std::initializer_list<std::string_view> validos,
                   int ocorrencias, const char* Descricao);
  std::string DataHora300(TDateTime dt) const { return DataHoraFusoUF(dt, ufFuso_); }
  std::string ufFuso_;
};

// The markup characters of a value that is inserted without the field filter.
std::string EscaparMarcacaoXML(std::string_view s);

}  // namespace vk
