#pragma once
// In-memory form of one MDF-e (model 58, layout 1.00 or 3.00; `TMDFe::Versao` says which). Classes and fields carry the XML group and
// field names; the exceptions are `Ide` (group ide), `Tide::modelo` (mod), `Taquav::nViagem` (nViag)
// and `TinfMDFe::ID` (attribute Id). The model checks nothing: the writer applies every rule.
//
// Fields marked "3.00" exist only in that layout and the 1.00 writer ignores them; where 3.00 moved
// a 1.00 field into a new group the field stays where it was (rodo.RNTRC, rodo.valePed) and the 3.00
// writer places it. Flags of the form "1 or absent" are bools; small coded values are the code text.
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
  // 3.00
  int tpTransp = 0;  // 0 absent, 1 ETC, 2 TAC, 3 CTC
  TDateTime dhIniViagem;
  bool indCanalVerde = false;
  bool indCarregaPosterior = false;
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
  std::string CPF;  // 3.00: issuer by CPF, used when CNPJ is empty
  std::string IE;   // optional in 3.00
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
  std::string RENAVAM;  // 3.00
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
  std::string RENAVAM;  // 3.00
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
  // 3.00
  std::string CPFPg;     // payer by CPF, used when CNPJPg is empty
  double vValePed = 0.0;
  std::string tpValePed;  // "01", "04" or empty
};
class TdispCollection : public TCollection<TdispCollectionItem> {};

class TvalePed {
 public:
  TdispCollection disp;
  std::string categCombVeic;  // 3.00
};

// ---- road modal, 3.00 (group infANTT)

class TinfCIOTCollectionItem {
 public:
  std::string CIOT;
  std::string CNPJCPF;  // who generated it
};
class TinfCIOTCollection : public TCollection<TinfCIOTCollectionItem> {};

class TinfContrato {
 public:
  std::string NroContrato;
  double vContratoGlobal = 0.0;
};

class TinfContratanteCollectionItem {
 public:
  std::string xNome;
  std::string CNPJCPF;
  std::string idEstrangeiro;  // used when CNPJCPF is empty
  TinfContrato infContrato;   // written when NroContrato is filled
};
class TinfContratanteCollection : public TCollection<TinfContratanteCollectionItem> {};

class TCompCollectionItem {
 public:
  std::string tpComp;  // "01" vale-pedágio, "02" impostos, "03" despesas, "04" frete, "99" outros
  double vComp = 0.0;
  std::string xComp;
};
class TCompCollection : public TCollection<TCompCollectionItem> {};

class TinfPrazoCollectionItem {
 public:
  int nParcela = 0;
  TDateTime dVenc;
  double vParcela = 0.0;
};
class TinfPrazoCollection : public TCollection<TinfPrazoCollectionItem> {};

class TinfBanc {
 public:
  std::string codBanco;  // with codAgencia; or CNPJIPEF; or PIX
  std::string codAgencia;
  std::string CNPJIPEF;
  std::string PIX;
};

class TinfPagCollectionItem {
 public:
  std::string xNome;
  std::string CNPJCPF;
  std::string idEstrangeiro;  // used when CNPJCPF is empty
  TCompCollection Comp;
  double vContrato = 0.0;
  bool indAltoDesemp = false;
  int indPag = 0;  // 0 à vista, 1 a prazo
  double vAdiant = 0.0;
  bool indAntecipaAdiant = false;
  TinfPrazoCollection infPrazo;
  std::string tpAntecip;  // "0", "1", "2" or empty
  TinfBanc infBanc;
};
class TinfPagCollection : public TCollection<TinfPagCollectionItem> {};

class TlacRodoCollectionItem {
 public:
  std::string nLacre;
};
class TlacRodoCollection : public TCollection<TlacRodoCollectionItem> {};

class Trodo {
 public:
  std::string RNTRC;
  std::string CIOT;  // 1.00 only; 3.00 uses infCIOT
  TveicTracao veicTracao;
  TveicReboqueCollection veicReboque;
  TvalePed valePed;
  // 3.00
  TinfCIOTCollection infCIOT;
  TinfContratanteCollection infContratante;
  TinfPagCollection infPag;
  std::string codAgPorto;
  TlacRodoCollection lacRodo;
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
  std::string xTermCarreg;  // written by 3.00 only
};
class TinfTermCarregCollection : public TCollection<TinfTermCarregCollectionItem> {};

class TinfTermDescarregCollectionItem {
 public:
  std::string cTermDescarreg;
  std::string xTermDescarreg;  // written by 3.00 only
};
class TinfTermDescarregCollection : public TCollection<TinfTermDescarregCollectionItem> {};

class TinfEmbCombCollectionItem {
 public:
  std::string cEmbComb;
  std::string xBalsa;  // 3.00
};
class TinfEmbCombCollection : public TCollection<TinfEmbCombCollectionItem> {};

class TinfUnidCargaVaziaCollectionItem {
 public:
  std::string idUnidCargaVazia;
  std::string tpUnidCargaVazia;  // "1".."4"
};
class TinfUnidCargaVaziaCollection : public TCollection<TinfUnidCargaVaziaCollectionItem> {};

class TinfUnidTranspVaziaCollectionItem {
 public:
  std::string idUnidTranspVazia;
  std::string tpUnidTranspVazia;  // "1", "2"
};
class TinfUnidTranspVaziaCollection : public TCollection<TinfUnidTranspVaziaCollectionItem> {};

class Taquav {
 public:
  std::string CNPJAgeNav;  // 1.00 only
  std::string tpEmb;
  std::string cEmbar;
  std::string xEmbar;   // written by 3.00 only
  std::string nViagem;  // XML field nViag
  std::string cPrtEmb;
  std::string cPrtDest;
  TinfTermCarregCollection infTermCarreg;
  TinfTermDescarregCollection infTermDescarreg;
  TinfEmbCombCollection infEmbComb;
  // 3.00
  std::string irin;
  std::string prtTrans;
  std::string tpNav;  // "0" interior, "1" cabotagem or empty
  TinfUnidCargaVaziaCollection infUnidCargaVazia;
  TinfUnidTranspVaziaCollection infUnidTranspVazia;
  std::string MMSI;
};

// ---------------------------------------------------------------- railway modal

class TvagCollectionItem {
 public:
  double pesoBC = 0.0;  // 3.00
  double pesoR = 0.0;   // 3.00
  std::string tpVag;    // 3.00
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

// Dangerous goods of one document (3.00).
class TperiCollectionItem {
 public:
  std::string nONU;
  std::string xNomeAE;
  std::string xClaRisco;
  std::string grEmb;
  std::string qTotProd;
  std::string qVolTipo;
};
class TperiCollection : public TCollection<TperiCollectionItem> {};

class TinfEntregaParcial {
 public:
  double qtdTotal = 0.0;  // the group is written when either is non-zero
  double qtdParcial = 0.0;
};

class TinfNFePrestParcialCollectionItem {
 public:
  std::string chNFe;
};
class TinfNFePrestParcialCollection : public TCollection<TinfNFePrestParcialCollectionItem> {};

class TinfCTeCollectionItem {
 public:
  std::string chCTe;
  std::string SegCodBarra;
  TinfUnidTranspCTeCollection infUnidTransp;
  // 3.00
  bool indReentrega = false;
  TperiCollection peri;
  TinfEntregaParcial infEntregaParcial;
  bool indPrestacaoParcial = false;
  TinfNFePrestParcialCollection infNFePrestParcial;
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
  // 3.00
  bool indReentrega = false;
  TperiCollection peri;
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
  // 3.00
  bool indReentrega = false;
  TperiCollection peri;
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

// ---------------------------------------------------------------- 3.00 groups

class TnAverCollectionItem {
 public:
  std::string nAver;
};
class TnAverCollection : public TCollection<TnAverCollectionItem> {};

class TinfResp {
 public:
  int respSeg = 1;      // 1 emitente, 2 contratante
  std::string CNPJCPF;  // required with respSeg 2
};

class TinfSeg {
 public:
  std::string xSeg;  // the group is written when xSeg is filled
  std::string CNPJ;
};

class TsegCollectionItem {
 public:
  TinfResp infResp;
  TinfSeg infSeg;
  std::string nApol;
  TnAverCollection nAver;
};
class TsegCollection : public TCollection<TsegCollectionItem> {};

// A place of a full-load cargo: a CEP, or latitude and longitude (used when CEP is empty).
class TinfLocal {
 public:
  std::string CEP;
  double latitude = 0.0;
  double longitude = 0.0;
};

class TinfLotacao {
 public:
  TinfLocal infLocalCarrega;
  TinfLocal infLocalDescarrega;
};

class TprodPred {
 public:
  std::string tpCarga;  // the group is written when tpCarga is filled
  std::string xProd;
  std::string cEAN;
  std::string NCM;
  bool temLotacao = false;  // writes infLotacao
  TinfLotacao infLotacao;
};

class TinfRespTec {
 public:
  std::string CNPJ;  // the group is written when CNPJ is filled
  std::string xContato;
  std::string email;
  std::string fone;
};

class TinfMDFeSupl {
 public:
  std::string qrCodMDFe;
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
  int FusoRecbto = -3;  // 3.00: UTC offset in hours written with dhRecbto, as the authorizer sent it
};

// ---------------------------------------------------------------- the manifest

class TMDFe {
 public:
  TVersaoLeiaute Versao = vl100;  // the writer follows it; the reader sets it from the document
  TpcnSchema schema = TsPL005c;   // never read or written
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
  // 3.00
  TsegCollection seg;
  TprodPred prodPred;
  TinfRespTec infRespTec;
  TinfMDFeSupl infMDFeSupl;
};

}  // namespace vk
