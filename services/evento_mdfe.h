#pragma once
// Events of a manifest (closing 110112, cancelling 110111, driver inclusion 110114; in layout 3.00
// also DF-e inclusion 110115, payment of the transport operation 110116, confirmation of the
// transport service 110117 and payment change 110118): the event set and its writer, the response
// reader and the processed event procEventoMDFe.
#include <string>

#include "core/collection.h"
#include "core/datetime.h"
#include "core/errors.h"
#include "mdfe/conversao.h"
#include "mdfe/gerador.h"
#include "mdfe/mdfe_classes.h"

namespace vk {

class EventoException : public EVKException {
 public:
  using EVKException::EVKException;
};

// A DF-e added to a manifest issued for later loading (110115).
class TinfDocEventoCollectionItem {
 public:
  int cMunDescarga = 0;
  std::string xMunDescarga;
  std::string chNFe;
};
class TinfDocEventoCollection : public TCollection<TinfDocEventoCollectionItem> {};

class TDetEvento {
 public:
  std::string descEvento;
  std::string nProt;
  TDateTime dtEnc;
  int cUF = 0;
  int cMun = 0;
  std::string xJust;
  std::string xNome;
  std::string CPF;
  // Layout 3.00.
  bool indEncPorTerceiro = false;  // closing by a third-party carrier
  int cMunCarrega = 0;             // DF-e inclusion
  std::string xMunCarrega;
  TinfDocEventoCollection infDoc;
  int qtdViagens = 0;  // payment of the transport operation
  int nroViagem = 0;
  TinfPagCollection infPag;  // payment of the operation and payment change
};

class TInfEvento {
 public:
  std::string id;
  // The state code at the head of the key.
  int cOrgao() const;
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string CNPJ;
  std::string chMDFe;
  TDateTime dhEvento;
  TpcnTpEvento tpEvento = teCCe;
  // The event type as the answer wrote it: the only record of a type this system does not know.
  std::string tpEventoLido;
  int nSeqEvento = 0;
  // Layout of the event: 1.00 knows cancelling, closing and driver inclusion; 3.00 the seven kinds.
  TVersaoLeiaute Versao = vl100;
  std::string versaoEvento() const { return VersaoLeiauteToStr(Versao); }
  TDetEvento detEvento;
  // "110111", "110112", "110114" (3.00 also "110115" to "110118"); other types raise EventoException.
  std::string TipoEvento() const;
  // "Cancelamento", "Encerramento", "Inclusao Condutor", "Inclusao DF-e", "Pagamento Operacao MDF-e",
  // "Confirmacao Servico Transporte", "Alteracao Pagamento Servico MDFe" (the unaccented forms the
  // schemas accept); other types raise EventoException.
  std::string DescEvento() const;
  // Stamps the event with now: dhEvento is the local time of the issuer's state (the key's), a
  // closing's dtEnc that state's date.
  void Datar();
};

class TRetInfEvento {
 public:
  std::string Id;
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string verAplic;
  int cOrgao = 0;
  int cStat = 0;
  std::string xMotivo;
  std::string chMDFe;
  TpcnTpEvento tpEvento = teCCe;
  std::string tpEventoLido;  // as the answer wrote it
  std::string xEvento;
  int nSeqEvento = 0;
  std::string CNPJDest;
  std::string emailDest;
  TDateTime dhRegEvento;
  std::string nProt;
  std::string XML;  // the processed event
};

class TInfEventoCollectionItem {
 public:
  TInfEvento InfEvento;
  TRetInfEvento RetInfEvento;
};
class TInfEventoCollection : public TCollection<TInfEventoCollectionItem> {};

class TRetInfEventoCollectionItem {
 public:
  TRetInfEvento RetInfEvento;
};
class TRetInfEventoCollection : public TCollection<TRetInfEventoCollectionItem> {};

class TEventoMDFe {
 public:
  int idLote = 0;
  TInfEventoCollection Evento;
  TGerador Gerador;

  // Renders the first event as eventoMDFe (no declaration) in its layout; true without alerts. Sets
  // its id ("ID" + type + key + sequence of 2 digits, 3 from 100 on in 3.00).
  bool GerarXML();
  // The writer's output.
  const std::string& XML() const { return Gerador.ArquivoFormatoXML; }

  // Read an event or processed event and add it to the set; the reader's result.
  bool LerXML(const std::string& CaminhoArquivo);
  bool LerXMLFromString(const std::string& AXML);

  static std::string DescricaoTipoEvento(TpcnTpEvento tipo);

 private:
  bool GerarXML300(TInfEvento& ev);
};

// Reader of an event response (retEnvEvento / retEventoMDFe), of a processed event and of the
// processed events inside a situation answer.
class TRetEventoMDFe {
 public:
  std::string XML;  // text to read
  TRetInfEventoCollection retEvento;
  TInfEvento InfEvento;
  int idLote = 0;
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string verAplic;
  int cOrgao = 0;
  int cStat = 0;
  std::string xMotivo;
  bool LerXml();
};

// The processed event from the signed request (its X-th infEvento and its signature) and the Y-th
// infEvento of the response; UTF-8 text, in the layout of the request's eventoMDFe.
std::string MontarProcEventoMDFe(const std::string& requisicao, int X, const std::string& resposta, int Y);

}  // namespace vk
