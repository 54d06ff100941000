#pragma once
// Base of the DAMDFE printer. The MDF-e component holds a link to one printer and the printer a
// back-link to its component; the two always point at each other. The Qt printer of print/ derives
// from this class; this layer knows nothing of Qt.
#include <string>

#include "core/errors.h"
#include "mdfe/conversao.h"

namespace vk {

class TEmissorMDFe;
class TMDFe;

class TEmissorMDFeDAMDFeClass {
 public:
  TEmissorMDFeDAMDFeClass() = default;
  TEmissorMDFeDAMDFeClass(const TEmissorMDFeDAMDFeClass&) = delete;
  TEmissorMDFeDAMDFeClass& operator=(const TEmissorMDFeDAMDFeClass&) = delete;
  // A printer going away leaves its component without a printer.
  virtual ~TEmissorMDFeDAMDFeClass();

  // The component printed for. Setting it drops the previous component's link and makes the new
  // component's DAMDFe point at this printer.
  TEmissorMDFe* EmissorMDFe() const { return FEmissorMDFe; }
  void EmissorMDFe(TEmissorMDFe* emissor);

  std::string Logo;
  std::string Sistema;
  std::string Usuario;
  // Empty reads as the component's save folder; the folder is created when missing and the value
  // always ends with a separator.
  std::string PathPDF() const;
  void PathPDF(const std::string& valor) { FPathPDF = valor; }
  std::string Impressora;
  bool ImprimirHoraSaida = false;
  std::string ImprimirHoraSaida_Hora;
  bool MostrarPreview = true;
  bool MostrarStatus = true;
  TpcnTipoImpressao TipoDAMDFe = tiSemGeracao;
  TpcnTamanhoPapel TamanhoPapel = tpA4;
  int NumCopias = 1;
  std::string Fax;
  std::string Site;
  std::string Email;
  bool ImprimirDescPorc = false;
  std::string ProtocoloMDFe;
  double MargemInferior = 0.8;
  double MargemSuperior = 0.8;
  double MargemEsquerda = 0.6;
  double MargemDireita = 0.51;
  bool ExpandirLogoMarca = false;
  bool MDFeCancelada = false;

  // nullptr means every manifest of the component (or its event set).
  virtual void ImprimirDAMDFe(TMDFe* MDFe = nullptr) { (void)MDFe; throw EVKException("Imprimir"); }
  virtual void ImprimirDAMDFePDF(TMDFe* MDFe = nullptr) { (void)MDFe; throw EVKException("ImprimirPDF"); }
  virtual void ImprimirEVENTO(TMDFe* MDFe = nullptr) { (void)MDFe; throw EVKException("Imprimir"); }
  virtual void ImprimirEVENTOPDF(TMDFe* MDFe = nullptr) { (void)MDFe; throw EVKException("ImprimirPDF"); }

 private:
  friend class TEmissorMDFe;
  TEmissorMDFe* FEmissorMDFe = nullptr;
  std::string FPathPDF;
};

}  // namespace vk
