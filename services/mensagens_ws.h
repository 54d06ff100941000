#pragma once
// The messages of the status, reception, receipt and situation services: the request writers and
// the response readers (text search, as every response of the authorizer is read).
#include <memory>
#include <string>

#include "core/collection.h"
#include "core/datetime.h"
#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/mdfe_classes.h"

namespace vk {

class TRetEventoMDFe;

inline constexpr const char* NAMESPACE_MDFE = "http://www.portalfiscal.inf.br/mdfe";

// ---- requests ----

class TConsStatServ {
 public:
  TpcnTipoAmbiente tpAmb = taProducao;
  int cUF = 0;  // not part of the message
  TGerador Gerador;
  bool GerarXML();
};

class TConsReciMDFe {
 public:
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string nRec;
  TGerador Gerador;
  bool GerarXML();
};

class TConsSitMDFe {
 public:
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string chMDFe;
  TGerador Gerador;
  bool GerarXML();
};

// Header of the receipt query, kept in CabMsg and never sent.
class TCabecalho {
 public:
  std::string Versao;
  std::string VersaoDados;
  TGerador Gerador;
  bool GerarXML();
};

// ---- responses ----

class TRetConsStatServ {
 public:
  std::string XML;  // text to read
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  TDateTime dhRecbto;
  int tMed = 0;
  TDateTime dhRetorno;
  std::string xObs;
  bool LerXml();
};

class TInfREC {
 public:
  std::string nRec;
  TDateTime dhRecbto;
  int tMed = 0;
};

class TretEnvMDFe {
 public:
  std::string XML;
  TpcnTipoAmbiente tpAmb = taProducao;
  int cUF = 0;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  TInfREC infRec;
  bool LerXml();
};

class TProtMDFeCollectionItem {
 public:
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string verAplic;
  std::string chMDFe;
  TDateTime dhRecbto;
  std::string nProt;
  std::string digVal;
  int cStat = 0;
  std::string xMotivo;
  std::string Id;   // the infProt Id, when given
  // The protocol group rebuilt from the values read, every text escaped: what goes into mdfeProc.
  std::string XML;
};
class TProtMDFeCollection : public TCollection<TProtMDFeCollectionItem> {};

class TRetConsReciMDFe {
 public:
  std::string XML;
  std::string versao;  // left empty by the reader
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string verAplic;
  std::string nRec;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  // Always holds at least one item (an empty one when no infProt was read).
  TProtMDFeCollection ProtMDFe;
  bool LerXml();
  // The protocol whose chMDFe is `chave` (digits compared); nullptr when the answer has none for it.
  // A protocol counts for a manifest only when it carries that manifest's key.
  const TProtMDFeCollectionItem* ProtocoloDaChave(const std::string& chave) const;
};

class TRetEventoMDFeCollectionItem {
 public:
  TRetEventoMDFeCollectionItem();
  ~TRetEventoMDFeCollectionItem();
  TRetEventoMDFeCollectionItem(const TRetEventoMDFeCollectionItem& o);
  TRetEventoMDFeCollectionItem& operator=(const TRetEventoMDFeCollectionItem& o);
  TRetEventoMDFe& RetEventoMDFe() { return *FRetEventoMDFe; }
  const TRetEventoMDFe& RetEventoMDFe() const { return *FRetEventoMDFe; }

 private:
  std::unique_ptr<TRetEventoMDFe> FRetEventoMDFe;
};
class TRetEventoMDFeCollection : public TCollection<TRetEventoMDFeCollectionItem> {};

class TRetConsSitMDFe {
 public:
  std::string XML;
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string verAplic;
  int cStat = 0;
  std::string xMotivo;
  int cUF = 0;
  std::string chMDFe;
  TProcMDFe protMDFe;
  // protMDFe rebuilt with every text escaped (empty when none was taken): what goes into mdfeProc.
  std::string protMDFeXML;
  TRetEventoMDFeCollection procEventoMDFe;
  // The key asked for: when set, only a protocol with that chMDFe is taken, and events of other
  // keys are left out.
  std::string ChaveConsultada;
  // The answer held a protocol group, but for another key (set by LerXml).
  bool ProtocoloDeOutraChave = false;
  // Reads the protocol group of any status (not only 100 and 132) when the response holds one.
  bool LerXml();
};

}  // namespace vk
