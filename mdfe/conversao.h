#pragma once
// Code tables of the MDF-e: every enumeration of the document model and of the services, the
// conversions between a member and its XML code, and the state table (abbreviation <-> IBGE code).
//
// Enumeration style: plain (unscoped) enums in namespace vk, each with `int` as underlying type.
// No two enumerations share a member name (teNormal/teTransportadora/teCCe, taProducao/taSempre,
// tcStr/tcAberta, tpOutros/trOutros/utOutros/ucOutros are all distinct), so members are written bare,
// exactly as the XML code tables name them: `taProducao`, `moRodoviario`, `teEncerramento`.
// Ordinal 0 is the first member listed: a value-initialised field holds it.
#include <string>
#include <string_view>

namespace vk {

// ---- enumerations with XML codes ----
enum TpcnTipoAmbiente : int { taProducao, taHomologacao };
// teCTeGlobalizado (3) exists from layout 3.00 on: a carrier that will issue a global CT-e for NF-e.
enum TMDFeTpEmitente : int { teTransportadora, teTranspCargaPropria, teCTeGlobalizado };
enum TMDFeModal : int { moRodoviario, moAereo, moAquaviario, moFerroviario };
enum TpcnTipoEmissao : int {
  teNormal, teContingencia, teSCAN, teDPEC, teFSDA, teSVCAN, teSVCRS, teSVCSP, teOffLine
};
// In layout 3.00 code 3 is the special regime of the fiscal-invoice process (NFF), not a contingency.
inline constexpr TpcnTipoEmissao teRegimeEspecialNFF = teSCAN;
enum TpcnProcessoEmissao : int {
  peAplicativoContribuinte, peAvulsaFisco, peAvulsaContribuinte, peContribuinteAplicativoFisco
};
enum TpcteProp : int { tpTACAgregado, tpTACIndependente, tpOutros };
enum TpcteTipoRodado : int { trNaoAplicavel, trTruck, trToco, trCavaloMecanico, trVAN, trUtilitario, trOutros };
enum TpcteTipoCarroceria : int { tcNaoAplicavel, tcAberta, tcFechada, tcGraneleira, tcPortaContainer, tcSider };
enum UnidMed : int { uM3, uKG, uTON, uUNIDADE, uLITROS, uMMBTU };
enum TpcnUnidTransp : int { utRodoTracao, utRodoReboque, utNavio, utBalsa, utAeronave, utVagao, utOutros };
enum TpcnUnidCarga : int { ucContainer, ucULD, ucPallet, ucOutros };

// Event types; codes are six digits ("110112" for closing).
enum TpcnTpEvento : int {
  teCCe, teCancelamento, teManifDestConfirmacao, teManifDestCiencia, teManifDestDesconhecimento,
  teManifDestOperNaoRealizada, teEncerramento, teEPEC, teInclusaoCondutor, teMultiModal,
  // layout 3.00
  teInclusaoDFe, tePagamentoOperacao, teConfirmaServico, teAlteracaoPagamento
};

// Numeric pictures of the value formatter.
enum TpcteMask : int { msk4x2, msk7x2, msk9x2, msk10x2, msk13x2, msk15x2, msk6x3, mskAliq };

// ---- enumerations without codes ----
enum TMDFeVersao : int { ve100, ve100a };
// Layout of the whole document: 1.00 (the default) or 3.00, which the writer and reader follow.
enum TVersaoLeiaute : int { vl100, vl300 };
enum TpcnTipoCampo : int {
  tcStr, tcInt, tcDat, tcDatHor, tcEsp, tcDe2, tcDe3, tcDe4, tcDe10, tcHor, tcDe6, tcDatCFe, tcHorCFe
};
enum TpcnFormatoGravacao : int { fgXML, fgTXT };
enum TpcnTagAssinatura : int { taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada };
enum TpcnSchema : int { TsPL005c, TsPL006, TsPL_CTe_103, TsPL_CTe_104, TsPL_MDFe_100 };
enum TpcnTipoImpressao : int { tiSemGeracao, tiRetrato, tiPaisagem, tiSimplificado, tiNFCe, tiMsgEletronica };
enum TpcnTamanhoPapel : int { tpA4, tpA5 };
enum TStatusEmissorMDFe : int {
  stMDFeIdle, stMDFeStatusServico, stMDFeRecepcao, stMDFeRetRecepcao, stMDFeConsulta, stMDFeRecibo,
  stMDFeEmail, stMDFeEvento
};
// Only the MDF-e services; the other fiscal-document families are never used here.
enum TLayOut : int { LayMDFeRecepcao, LayMDFeRetRecepcao, LayMDFeConsulta, LayMDFeStatusServico, LayMDFeEvento };

// ---- conversions ----
// To-string gives the member's code ("" for a value outside the enumeration).
// From-string matches `s` against the codes without regard to case and without trimming; on no
// match it gives the first member and ok = false.
std::string TpAmbToStr(TpcnTipoAmbiente t);
TpcnTipoAmbiente StrToTpAmb(bool& ok, std::string_view s);
std::string TpEmitenteToStr(TMDFeTpEmitente t);
TMDFeTpEmitente StrToTpEmitente(bool& ok, std::string_view s);
std::string ModalToStr(TMDFeModal t);
TMDFeModal StrToModal(bool& ok, std::string_view s);
std::string TpEmisToStr(TpcnTipoEmissao t);
TpcnTipoEmissao StrToTpEmis(bool& ok, std::string_view s);
std::string procEmiToStr(TpcnProcessoEmissao t);
TpcnProcessoEmissao StrToprocEmi(bool& ok, std::string_view s);
std::string TpPropToStr(TpcteProp t);
TpcteProp StrToTpProp(bool& ok, std::string_view s);
std::string TpRodadoToStr(TpcteTipoRodado t);
TpcteTipoRodado StrToTpRodado(bool& ok, std::string_view s);
std::string TpCarroceriaToStr(TpcteTipoCarroceria t);
TpcteTipoCarroceria StrToTpCarroceria(bool& ok, std::string_view s);
std::string UnidMedToStr(UnidMed t);
UnidMed StrToUnidMed(bool& ok, std::string_view s);
std::string UnidTranspToStr(TpcnUnidTransp t);
TpcnUnidTransp StrToUnidTransp(bool& ok, std::string_view s);
std::string UnidCargaToStr(TpcnUnidCarga t);
TpcnUnidCarga StrToUnidCarga(bool& ok, std::string_view s);
std::string TpEventoToStr(TpcnTpEvento t);
TpcnTpEvento StrToTpEvento(bool& ok, std::string_view s);

// "1.00" / "3.00"; from-string also accepts "1" and "3".
std::string VersaoLeiauteToStr(TVersaoLeiaute v);
TVersaoLeiaute StrToVersaoLeiaute(bool& ok, std::string_view s);

// Picture text of a mask, e.g. msk4x2 -> "#,##0.00".
std::string TpMaskToStrText(TpcteMask t);

// ---- states of the federation ----
// Abbreviation of an IBGE state code ("" when unknown; 90 and 91 are "DF").
std::string CodigoParaUF(int codigo);
// IBGE code of an abbreviation; 0 for unknown, lower case, "EX" and "".
int UFparaCodigo(std::string_view UF);
// Membership tests: codes include 90 and 91; abbreviations include "EX".
bool ValidarCodigoUF(int Codigo);
bool ValidarUF(std::string_view UF);

}  // namespace vk
