#pragma once
// In-memory form of one MDF-e (model 58, layout 1.00). Classes and fields carry the XML group and
// field names; the exceptions are `Ide` (group ide), `Tide::modelo` (mod), `Taquav::nViagem` (nViag)
// and `TinfMDFe::ID` (attribute Id). The model checks nothing: the writer applies every rule.
//
// A new object holds empty strings, zeros, a zero date and the first member of each enumeration.
// Owned sub-objects are plain members and every collection creates its items with their own nested
// collections and objects already present, so callers just fill what Add() returns.
#include <string>

#include "core/collection.h"
#include "core/datetime.h"
#include "mdfe/conversao.h"
#include "mdfe/signature.h"

namespace vk {

// ---------------------------------------------------------------- identification

class TinfMDFe {
 public:
  std::string ID;  // "MDFe" + the 44-digit access key; set by the writer
};

class TinfMunCarregaCollectionItem {
 public:
  int cMunCarrega = 0;
  std::string xMunCarrega;
};
class TinfMunCarregaCollection : public TCollection<TinfMunCarregaCollectionItem> {};

class TinfPercursoCollectionItem {
 public:
  std::string UFPer;
};
class TinfPercursoCollection : public TCollection<TinfPercursoCollectionItem> {};

class Tide {
 public:
  int cUF = 0;
  TpcnTipoAmbiente tpAmb = taProducao;
  TMDFeTpEmitente tpEmit = teTransportadora;
  std::string modelo;  // XML field mod
  int serie = 0;
  int nMDF = 0;
  int cMDF = 0;  // 0 lets the writer draw one and store it back
  int cDV = 0;
  TMDFeModal modal = moRodoviario;
  TDateTime dhEmi;
  TpcnTipoEmissao tpEmis = teNormal;
  TpcnProcessoEmissao procEmi = peAplicativoContribuinte;
  std::string verProc;
  std::string UFIni;
  std::string UFFim;
  TinfMunCarregaCollection infMunCarrega;
  TinfPercursoCollection infPercurso;
};

// ---------------------------------------------------------------- issuer

class TenderEmit {
 public:
  std::string xLgr;
  std::string nro;
  std::string xCpl;
  std::string xBairro;
  int cMun = 0;
  std::string xMun;
  int CEP = 0;
  std::string UF;
  std::string fone;
  std::string email;
};

class Temit {
 public:
  std::string CNPJ;
  std::string IE;
  std::string xNome;
  std::string xFant;
  TenderEmit enderEmit;
};

// ---------------------------------------------------------------- road modal

class Tprop {
 public:
  std::string CNPJCPF;
  std::string RNTRC;
  std::string xNome;
  std::string IE;
  std::string UF;
  TpcteProp tpProp = tpTACAgregado;
};

class TcondutorCollectionItem {
 public:
  std::string xNome;
  std::string CPF;
};
class TcondutorCollection : public TCollection<TcondutorCollectionItem> {};

class TveicTracao {
 public:
  std::string cInt;
  std::string placa;
  int tara = 0;
  int capKG = 0;
  int capM3 = 0;
  Tprop prop;
  TcondutorCollection condutor;
  TpcteTipoRodado tpRod = trNaoAplicavel;
  TpcteTipoCarroceria tpCar = tcNaoAplicavel;
  std::string UF;
};

class TveicReboqueCollectionItem {
 public:
  std::string cInt;
  std::string placa;
  int tara = 0;
  int capKG = 0;
  int capM3 = 0;
  Tprop prop;
  TpcteTipoCarroceria tpCar = tcNaoAplicavel;
  std::string UF;
};
class TveicReboqueCollection : public TCollection<TveicReboqueCollectionItem> {};

class TdispCollectionItem {
 public:
  std::string CNPJForn;
  std::string CNPJPg;
  std::string nCompra;
};
class TdispCollection : public TCollection<TdispCollectionItem> {};

class TvalePed {
 public:
  TdispCollection disp;
};

class Trodo {
 public:
  std::string RNTRC;
  std::string CIOT;
  TveicTracao veicTracao;
  TveicReboqueCollection veicReboque;
  TvalePed valePed;
};

// ---------------------------------------------------------------- air modal

class Taereo {
 public:
  int nac = 0;
  int matr = 0;
  std::string nVoo;
  std::string cAerEmb;
  std::string cAerDes;
  TDateTime dVoo;
};

// ---------------------------------------------------------------- waterway modal

class TinfTermCarregCollectionItem {
 public:
  std::string cTermCarreg;
  std::string xTermCarreg;  // held, not written
};
class TinfTermCarregCollection : public TCollection<TinfTermCarregCollectionItem> {};

class TinfTermDescarregCollectionItem {
 public:
  std::string cTermDescarreg;
  std::string xTermDescarreg;  // held, not written
};
class TinfTermDescarregCollection : public TCollection<TinfTermDescarregCollectionItem> {};

class TinfEmbCombCollectionItem {
 public:
  std::string cEmbComb;
};
class TinfEmbCombCollection : public TCollection<TinfEmbCombCollectionItem> {};

class Taquav {
 public:
  std::string CNPJAgeNav;
  std::string tpEmb;
  std::string cEmbar;
  std::string xEmbar;   // held, not written
  std::string nViagem;  // XML field nViag
  std::string cPrtEmb;
  std::string cPrtDest;
  TinfTermCarregCollection infTermCarreg;
  TinfTermDescarregCollection infTermDescarreg;
  TinfEmbCombCollection infEmbComb;
};

// ---------------------------------------------------------------- railway modal

class TvagCollectionItem {
 public:
  std::string serie;
  int nVag = 0;
  int nSeq = 0;
  double TU = 0.0;
};
class TvagCollection : public TCollection<TvagCollectionItem> {};

class Tferrov {
 public:
  std::string xPref;
  TDateTime dhTrem;
  std::string xOri;
  std::string xDest;
  int qVag = 0;
  TvagCollection vag;
};

// ---------------------------------------------------------------- transport and cargo units

class TlacUnidCargaCollectionItem {
 public:
  std::string nLacre;
};
class TlacUnidCargaCollection : public TCollection<TlacUnidCargaCollectionItem> {};

class TinfUnidCargaCollectionItem {
 public:
  TpcnUnidCarga tpUnidCarga = ucContainer;
  std::string idUnidCarga;
  TlacUnidCargaCollection lacUnidCarga;
  double qtdRat = 0.0;
};
class TinfUnidCargaCollection : public TCollection<TinfUnidCargaCollectionItem> {};

class TlacUnidTranspCollectionItem {
 public:
  std::string nLacre;
};
class TlacUnidTranspCollection : public TCollection<TlacUnidTranspCollectionItem> {};

class TinfUnidTranspCollectionItem {
 public:
  TpcnUnidTransp tpUnidTransp = utRodoTracao;
  std::string idUnidTransp;
  TlacUnidTranspCollection lacUnidTransp;
  TinfUnidCargaCollection infUnidCarga;
  double qtdRat = 0.0;
};
// Five distinct collection classes sharing one item class, one per kind of document.
class TinfUnidTranspCTeCollection : public TCollection<TinfUnidTranspCollectionItem> {};
class TinfUnidTranspCTCollection : public TCollection<TinfUnidTranspCollectionItem> {};
class TinfUnidTranspNFeCollection : public TCollection<TinfUnidTranspCollectionItem> {};
class TinfUnidTranspNFCollection : public TCollection<TinfUnidTranspCollectionItem> {};
class TinfUnidTranspMDFeCollection : public TCollection<TinfUnidTranspCollectionItem> {};

// ---------------------------------------------------------------- documents

class TinfCTeCollectionItem {
 public:
  std::string chCTe;
  std::string SegCodBarra;
  TinfUnidTranspCTeCollection infUnidTransp;
};
class TinfCTeCollection : public TCollection<TinfCTeCollectionItem> {};

class TinfCTCollectionItem {
 public:
  std::string nCT;
  int serie = 0;
  int subser = 0;
  TDateTime dEmi;
  double vCarga = 0.0;
  TinfUnidTranspCTCollection infUnidTransp;
};
class TinfCTCollection : public TCollection<TinfCTCollectionItem> {};

class TinfNFeCollectionItem {
 public:
  std::string chNFe;
  std::string SegCodBarra;
  TinfUnidTranspNFeCollection infUnidTransp;
};
class TinfNFeCollection : public TCollection<TinfNFeCollectionItem> {};

class TinfNFCollectionItem {
 public:
  std::string CNPJ;
  std::string UF;
  int nNF = 0;
  int serie = 0;
  TDateTime dEmi;
  double vNF = 0.0;
  int PIN = 0;
  TinfUnidTranspNFCollection infUnidTransp;
};
class TinfNFCollection : public TCollection<TinfNFCollectionItem> {};

class TinfMDFeTranspCollectionItem {
 public:
  std::string chMDFe;
  TinfUnidTranspMDFeCollection infUnidTransp;
};
class TinfMDFeTranspCollection : public TCollection<TinfMDFeTranspCollectionItem> {};

class TinfMunDescargaCollectionItem {
 public:
  int cMunDescarga = 0;
  std::string xMunDescarga;
  TinfCTeCollection infCTe;
  TinfCTCollection infCT;
  TinfNFeCollection infNFe;
  TinfNFCollection infNF;
  TinfMDFeTranspCollection infMDFeTransp;
};
class TinfMunDescargaCollection : public TCollection<TinfMunDescargaCollectionItem> {};

class TinfDoc {
 public:
  TinfMunDescargaCollection infMunDescarga;
};

// ---------------------------------------------------------------- totals, seals, others

class Ttot {
 public:
  int qCTe = 0;
  int qCT = 0;
  int qNFe = 0;
  int qNF = 0;
  int qMDFe = 0;
  double vCarga = 0.0;
  UnidMed cUnid = uM3;
  double qCarga = 0.0;
};

class TlacresCollectionItem {
 public:
  std::string nLacre;
};
class TlacresCollection : public TCollection<TlacresCollectionItem> {};

class TautXMLCollectionItem {
 public:
  std::string CNPJCPF;
};
class TautXMLCollection : public TCollection<TautXMLCollectionItem> {};

class TinfAdic {
 public:
  std::string infAdFisco;
  std::string infCpl;
};

// Protocol data of an authorised manifest and the files from which its processed document
// (mdfeProc) is assembled. The assembly itself, with its writer engine, lives in mdfe/proc_mdfe.h.
class TProcMDFe {
 public:
  std::string PathMDFe;
  std::string PathRetConsReciMDFe;
  std::string PathRetConsSitMDFe;
  TpcnTipoAmbiente tpAmb = taProducao;
  std::string verAplic;
  std::string chMDFe;
  TDateTime dhRecbto;
  std::string nProt;
  std::string digVal;
  int cStat = 0;
  std::string xMotivo;
};

// ---------------------------------------------------------------- the manifest

class TMDFe {
 public:
  TpcnSchema schema = TsPL005c;  // never read or written
  TinfMDFe infMDFe;
  Tide Ide;  // XML group ide
  Temit emit;
  Trodo rodo;
  Taereo aereo;
  Taquav aquav;
  Tferrov ferrov;
  TinfDoc infDoc;
  Ttot tot;
  TlacresCollection lacres;
  TautXMLCollection autXML;
  TinfAdic infAdic;
  TProcMDFe procMDFe;
  TSignature signature;
};

}  // namespace vk
