#pragma once
// MDF-e writer: renders one document model as the XML of layout 1.00 (or as mdfeProc when the model
// carries an authorisation protocol), computing the access key and writing it back into the model.
#include <string>

#include "mdfe/gerador.h"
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
  TMDFeVersao VersaoDF = ve100a;

  // Renders into Gerador.ArquivoFormatoXML; true when Gerador.ListaDeAlertas is empty afterwards.
  // When the access key cannot be computed the alert is raised, nothing is written and the result
  // is false. Sets MDFe.infMDFe.ID, Ide.cDV, Ide.cMDF and signature.URI. A model whose Ide.modelo is
  // not a number throws EVKException before anything is written.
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
};

// The markup characters of a value that is inserted without the field filter.
std::string EscaparMarcacaoXML(std::string_view s);

}  // namespace vk
