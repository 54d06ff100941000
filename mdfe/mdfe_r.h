#pragma once
// MDF-e reader: fills a document model from the XML of an MDF-e or of a processed MDF-e (mdfeProc)
// with the text-search reader engine. The layout (1.00 or 3.00) is taken from the document's
// infMDFe/@versao and stored in TMDFe::Versao.
#include "mdfe/leitor.h"
#include "mdfe/mdfe_classes.h"

namespace vk {

class TMDFeR {
 public:
  explicit TMDFeR(TMDFe& AOwner) : MDFe(AOwner) {}

  TLeitor Leitor;  // load the text with Leitor.CarregarArquivo or Leitor.SetArquivo
  TMDFe& MDFe;

  // Fills MDFe from Leitor.Arquivo; true on completion. A missing identifier or a value that cannot
  // be converted throws EVKException with the reason; the model keeps what was read before.
  bool LerXml();

 private:
  void LerIde();
  void LerEmit();
  void LerInfModal();
  void LerRodo();
  void LerProp(Tprop& prop);
  void LerAereo();
  void LerAquav();
  void LerFerrov();
  void LerInfDoc();
  template <class C>
  void LerUnidTransp(C& unidades);
  void LerTot();
  void LerLacresAutXMLInfAdic();
  void LerAssinatura();
  void LerProtocolo();
  // The current group without the sub-groups named (so a field of the group itself is found even
  // when a sub-group holds a field of the same name before it).
  void GrupoSemSubgrupos(std::string_view grupo, std::initializer_list<std::string_view> subgrupos);

  // Layout 3.00 (mdfe/mdfe_r300.cpp).
  void LerXml300();
  void LerIde300();
  void LerEmit300();
  void LerRodo300();
  void LerInfANTT();
  void LerInfPag(TinfPagCollectionItem& p, int nivel);
  void LerVeiculo300();
  void LerAereo300();
  void LerAquav300();
  void LerFerrov300();
  void LerInfDoc300();
  template <class C>
  void LerUnidTransp300(C& unidades, int nivel);
  void LerPeri(TperiCollection& peri, int nivel);
  void LerSegProdPred();
  void LerTotEtc300();
  void LerProtocolo300();
};

}  // namespace vk
