// Writer of layout 3.00: the same engine and alert style as layout 1.00, with the groups, orders and
// limits of the 3.00 schemas.
#include <charconv>

#include "core/errors.h"
#include "mdfe/mdfe_w.h"
#include "mdfe/utils.h"

namespace vk {
namespace {

constexpr const char* kNamespace = "http://www.portalfiscal.inf.br/mdfe";
constexpr const char* kDescUF = "Sigla da UF";
constexpr const char* kDescRNTRC = "Registro Nacional de Transportadores Rodoviários de Carga";
constexpr const char* kDescChave = "Chave de acesso do documento referenciado";

// Parses the whole string as a base-10 int or throws EVKException with the field name in `oque`.
// It rejects empty text, a leading sign or space, trailing characters and values out of int range.
// For example "58" gives 58, while "58a" stops at 'a' and throws. The exception is not caught in
// GerarXml300, so a bad modelo or tpEmis aborts generation.
int Numero(const std::string& s, const char* oque) {
  int r = 0;
  // from_chars reports errc::invalid_argument when no digit is read and errc::result_out_of_range
  // on overflow. `p` marks where parsing stopped, which is how trailing text is detected.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), r);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size())
    throw EVKException("\"" + s + "\" não é um número inteiro válido (" + oque + ")");
  return r;
}

// Digits and capital letters only: the punctuation of a typed CNPJ/CPF goes, lower case is raised.
std::string Identificador(std::string_view s) {
  // Example: "12.345.678/0001-9a" becomes "1234567800019A". Bytes outside ASCII letters and
  // digits, including every byte of a multibyte UTF-8 character, are dropped.
  std::string r;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) r.push_back(c);
  }
  return r;
}

// Returns true for an empty view, so callers that need a value also check its size or emptiness.
bool SoDigitos(std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field helpers

void TMDFeW::CampoDocumento300(const char* ID, std::string_view documento, bool obrigatorio, const char* tagCNPJ,
                               const char* tagCPF, std::string_view idEstrangeiro) {
  // Writes one CNPJ, CPF or foreign-id field under the tags given. The input is normalized first,
  // so punctuation in a typed number never reaches the XML. A CPF is chosen only for exactly 11
  // digits and only when the caller passes distinct CNPJ and CPF tags. Anything else, including
  // wrong lengths or letters, is written under the CNPJ tag and checked as an alphanumeric CNPJ.
  TGerador& g = Gerador;
  const std::string doc = Identificador(documento);
  // A foreign id is used only when no letter or digit of a CNPJ/CPF survives normalization, so a
  // document number always takes precedence.
  if (doc.empty() && !idEstrangeiro.empty()) {
    g.wCampo(tcStr, ID, "idEstrangeiro", 2, 20, 1, idEstrangeiro, "Identificação do estrangeiro");
    return;
  }
  if (doc.empty()) {
    // The alert tag joins both names, for example "CNPJ-CPF", because the field could have been
    // either. An optional empty document writes nothing and raises no alert.
    if (obrigatorio) g.wAlerta(ID, std::string(tagCNPJ) + "-" + tagCPF, "CNPJ/CPF", ERR_MSG_VAZIO);
    return;
  }
  // Callers pass the same tag twice (for example "CNPJForn", "CNPJForn") for fields that accept
  // only CNPJ; then an 11-digit value falls through to the CNPJ branch.
  const bool aceitaCPF = std::string_view(tagCPF) != tagCNPJ;
  // "123.456.789-09" normalizes to 11 digits and is written as CPF. An 11-character value with a
  // letter fails SoDigitos and is written as CNPJ instead.
  if (aceitaCPF && doc.size() == 11 && SoDigitos(doc)) {
    g.wCampo(tcStr, ID, tagCPF, 11, 11, 1, doc, "CPF");
    if (!ValidarCPF(doc)) g.wAlerta(ID, tagCPF, "CPF", std::string(ERR_MSG_INVALIDO) + " [" + doc + "]");
    return;
  }
  g.wCampo(tcStr, ID, tagCNPJ, 14, 14, 1, doc, "CNPJ");
  if (!ValidarCNPJAlfanumerico(doc)) g.wAlerta(ID, tagCNPJ, "CNPJ", std::string(ERR_MSG_INVALIDO) + " [" + doc + "]");
}

// Writes a 44-character access key after normalization. ValidarChave300 runs only on a non-empty
// key, so an empty key gets no invalid-key alert from this helper.
void TMDFeW::CampoChave300(const char* ID, const char* TAG, const std::string& chave) {
  const std::string ch = Identificador(chave);
  Gerador.wCampo(tcStr, ID, TAG, 44, 44, 1, ch, kDescChave);
  if (!ch.empty() && !ValidarChave300(ch)) Gerador.wAlerta(ID, TAG, kDescChave, ERR_MSG_INVALIDO);
}

// Writes a short code field and alerts when it is not one of `validos`. Comparison is exact text,
// so "1" does not match "01". With `ocorrencias` 0 an empty value writes nothing; with 1 it is
// passed to wCampo, and in both cases it gets no invalid-code alert. Example: tpValePed "02"
// against {"01", "04"} is written and then alerted as invalid with "[02]".
void TMDFeW::CampoCodigo(const char* ID, const char* TAG, std::string_view valor,
                         std::initializer_list<std::string_view> validos, int ocorrencias, const char* Descricao) {
  if (valor.empty() && ocorrencias == 0) return;
  Gerador.wCampo(tcStr, ID, TAG, 1, 2, ocorrencias, valor, Descricao);
  for (std::string_view v : validos)
    if (v == valor) return;
  if (!valor.empty())
    Gerador.wAlerta(ID, TAG, Descricao, std::string(ERR_MSG_INVALIDO) + " [" + std::string(valor) + "]");
}

// ---------------------------------------------------------------------------------------------

bool TMDFeW::GerarXml300() {
  // Builds the whole MDF-e 3.00 XML in Gerador and returns true only when no alert was recorded.
  // It first derives the access key and writes the key-derived values back into the model. It then
  // emits the groups in schema order, optionally wrapped in mdfeProc with the protocol. Note that
  // the XML text stays in Gerador even when alerts make the result false.
  Tide& ide = MDFe.Ide;
  const int modelo = Numero(ide.modelo, "modelo");
  const int tpEmis = Numero(TpEmisToStr(ide.tpEmis), "tpEmis");
  // The CNPJ is used when it keeps any letter or digit after normalization; otherwise the CPF is
  // passed as typed.
  const std::string documento = Identificador(MDFe.emit.CNPJ).empty() ? MDFe.emit.CPF : MDFe.emit.CNPJ;
  std::string chave;
  // On key failure the document is cleared, so no partial XML remains, and false is returned with
  // a single alert.
  if (!GerarChave300(chave, ide.cUF, ide.dhEmi, documento, modelo, ide.serie, ide.nMDF, tpEmis, ide.cMDF)) {
    Gerador.wAlerta("#001", "infMDFe", "Chave do MDF-e", "Erro ao gerar a chave do MDF-e!");
    Gerador.LimparDocumento();
    return false;
  }
  MDFe.infMDFe.ID = "MDFe" + chave;
  // The last of the 44 key characters is a digit; subtracting '0' turns, for example, '7' into 7.
  ide.cDV = chave[43] - '0';
  // Eight characters from index 35 are read back into cMDF, so the value written in ide always
  // equals the one inside the key, whatever GerarChave300 placed there.
  ide.cMDF = Numero(chave.substr(35, 8), "cMDF");
  ufFuso_ = UFDoFuso(MDFe.emit.enderEmit.UF, ide.cUF);
  Gerador.Opcoes.ManterLatin1 = true;

  // Cleared again here because the key step may have left nothing in the document. Reserving 8192
  // characters only avoids early reallocations.
  Gerador.LimparDocumento();
  Gerador.ArquivoFormatoXML.reserve(8192);
  // The XML declaration goes through wGrupo so it is the first text of the document.
  Gerador.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
  // The protocol is attached only when a protocol number exists and ProtocoloConfere300 accepts
  // it. A rejected protocol adds an alert and leaves a bare MDFe root, so the function returns
  // false even though the XML is complete.
  const bool processado = !MDFe.procMDFe.nProt.empty() && ProtocoloConfere300(chave);
  if (processado) Gerador.wGrupo(std::string("mdfeProc versao=\"3.00\" xmlns=\"") + kNamespace + "\"");
  Gerador.wGrupo(std::string("MDFe xmlns=\"") + kNamespace + "\"");
  Gerador.wGrupo("infMDFe Id=\"" + MDFe.infMDFe.ID + "\" versao=\"3.00\"");
  // The order of these calls is the order of the children of infMDFe in the schema; moving one
  // would produce XML out of sequence.
  GerarIde300();
  GerarEmit300();
  GerarInfModal300();
  GerarInfDoc300();
  GerarSeg();
  GerarProdPred();
  GerarTot300();
  GerarLacres();
  GerarAutXML300();
  GerarInfAdic300();
  GerarInfRespTec();
  Gerador.wGrupo("/infMDFe");
  // infMDFeSupl sits after infMDFe closes and before the signature, inside MDFe; it needs the key
  // for the QR text.
  GerarInfMDFeSupl(chave);
  GerarAssinatura();
  Gerador.wGrupo("/MDFe");
  // The protocol follows the closed MDFe element, and both sit inside mdfeProc.
  if (processado) {
    GerarProtocolo300();
    Gerador.wGrupo("/mdfeProc");
  }
  // The alert list gathers alerts from every step above, including the key, QR code and protocol
  // steps.
  return Gerador.ListaDeAlertas.empty();
}

// Writes the ide group in schema order, with range checks as alerts rather than exceptions.
// Optional elements are omitted by value: tpTransp 0, a zero dhIniViagem, and false flags.
// Repeated groups are checked for both their minimum and their maximum count.
void TMDFeW::GerarIde300() {
  TGerador& g = Gerador;
  const Tide& ide = MDFe.Ide;
  g.wGrupo("ide", "#004");
  g.wCampo(tcInt, "#005", "cUF", 2, 2, 1, ide.cUF, "Código do UF (Unidade da Federação)");
  if (!ValidarCodigoUF(ide.cUF)) g.wAlerta("#005", "cUF", "Código do UF (Unidade da Federação)", ERR_MSG_INVALIDO);
  g.wCampo(tcStr, "#006", "tpAmb", 1, 1, 1, TpAmbToStr(ide.tpAmb), "Identificação do Ambiente");
  g.wCampo(tcStr, "#007", "tpEmit", 1, 1, 1, TpEmitenteToStr(ide.tpEmit), "Tipo do Emitente");
  if (ide.tpTransp != 0) {
    // tpTransp 0 means absent; any other value outside 1 to 3 is written and then alerted.
    g.wCampo(tcInt, "#008", "tpTransp", 1, 1, 1, ide.tpTransp, "Tipo do Transportador");
    if (ide.tpTransp < 1 || ide.tpTransp > 3) g.wAlerta("#008", "tpTransp", "Tipo do Transportador", ERR_MSG_INVALIDO);
  }
  // The raw modelo string is written here; GerarXml300 parsed it separately only to build the key.
  g.wCampo(tcInt, "#009", "mod", 2, 2, 1, ide.modelo, "Modelo");
  g.wCampo(tcInt, "#010", "serie", 1, 3, 1, ide.serie, "Série do Documento Fiscal");
  g.wCampo(tcInt, "#011", "nMDF", 1, 9, 1, ide.nMDF, "Número do Manifesto");
  // Zero-padded to the 8 characters of the key, for example 1234 becomes "00001234".
  g.wCampo(tcStr, "#012", "cMDF", 8, 8, 1, pcnAuxiliar::IntToStrZero(ide.cMDF, 8),
           "Código numérico que compõe a Chave de Acesso");
  g.wCampo(tcInt, "#013", "cDV", 1, 1, 1, ide.cDV, "Digito Verificador");
  g.wCampo(tcStr, "#014", "modal", 1, 1, 1, ModalToStr(ide.modal), "Tipo de Modal");
  g.wCampo(tcStr, "#015", "dhEmi", 25, 25, 1, DataHora300(ide.dhEmi), "Data e hora de emissão");
  // Only "1", "2" and "3" pass for tpEmis, and only "0" passes for procEmi.
  CampoCodigo("#016", "tpEmis", TpEmisToStr(ide.tpEmis), {"1", "2", "3"}, 1, "Forma de Emissão do MDF-e");
  CampoCodigo("#017", "procEmi", procEmiToStr(ide.procEmi), {"0"}, 1, "Processo de emissão do MDF-e");
  g.wCampo(tcStr, "#018", "verProc", 1, 20, 1, ide.verProc, "Versão do Processo de emissão");
  g.wCampo(tcStr, "#019", "UFIni", 2, 2, 1, ide.UFIni, kDescUF);
  if (!ValidarUF(ide.UFIni)) g.wAlerta("#019", "UFIni", kDescUF, ERR_MSG_INVALIDO);
  g.wCampo(tcStr, "#020", "UFFim", 2, 2, 1, ide.UFFim, kDescUF);
  if (!ValidarUF(ide.UFFim)) g.wAlerta("#020", "UFFim", kDescUF, ERR_MSG_INVALIDO);
  for (const auto& m : ide.infMunCarrega) {
    g.wGrupo("infMunCarrega", "#021");
    g.wCampo(tcInt, "#022", "cMunCarrega", 7, 7, 1, m.cMunCarrega, "Código do Município de Carregamento");
    g.wCampo(tcStr, "#023", "xMunCarrega", 2, 60, 1, m.xMunCarrega, "Nome do Município de Carregamento");
    g.wGrupo("/infMunCarrega");
  }
  // At least one loading municipality is required; the loop above wrote nothing when the list was
  // empty.
  if (ide.infMunCarrega.Count() == 0) g.wAlerta("#021", "infMunCarrega", "Município de Carregamento", ERR_MSG_VAZIO);
  // The upper bound of 50 loading municipalities is handed to AlertaOcorrencias.
  AlertaOcorrencias(ide.infMunCarrega.Count(), 50, "#021", "infMunCarrega");
  for (const auto& p : ide.infPercurso) {
    g.wGrupo("infPercurso", "#024");
    g.wCampo(tcStr, "#025", "UFPer", 2, 2, 1, p.UFPer, "Sigla da UF do percurso do veículo");
    // The alert uses the generic UF description rather than the field's own description.
    if (!ValidarUF(p.UFPer)) g.wAlerta("#025", "UFPer", kDescUF, ERR_MSG_INVALIDO);
    g.wGrupo("/infPercurso");
  }
  AlertaOcorrencias(ide.infPercurso.Count(), 25, "#024", "infPercurso");
  if (!ide.dhIniViagem.IsZero())
    g.wCampo(tcStr, "#026", "dhIniViagem", 25, 25, 1, DataHora300(ide.dhIniViagem), "Data e hora previstas de início da viagem");
  // The flag elements carry only the value "1"; false omits them entirely.
  if (ide.indCanalVerde) g.wCampo(tcStr, "#027", "indCanalVerde", 1, 1, 1, "1", "Participação no Canal Verde");
  if (ide.indCarregaPosterior)
    g.wCampo(tcStr, "#028", "indCarregaPosterior", 1, 1, 1, "1", "Carregamento posterior");
  g.wGrupo("/ide");
}

// Writes the emitter: a required CNPJ or CPF chosen as in GerarXml300, an optional IE, names, and
// the address group. Numeric-only fields such as IE and fone are stripped to digits before
// writing.
void TMDFeW::GerarEmit300() {
  TGerador& g = Gerador;
  const Temit& emit = MDFe.emit;
  g.wGrupo("emit", "#029");
  CampoDocumento300("#030", Identificador(emit.CNPJ).empty() ? emit.CPF : emit.CNPJ, true);
  const std::string ie = SomenteNumeros(emit.IE);
  if (!ie.empty()) {
    g.wCampo(tcStr, "#031", "IE", 2, 14, 1, ie, "Inscrição Estadual");
    // The IE check uses the typed emit.IE and the address UF, not the stripped `ie`. It runs only
    // when Opcoes.ValidarInscricoes is set.
    if (Opcoes.ValidarInscricoes && !ValidarIE(emit.IE, emit.enderEmit.UF))
      g.wAlerta("#031", "IE", "Inscrição Estadual", ERR_MSG_INVALIDO);
  }
  g.wCampo(tcStr, "#032", "xNome", 2, 60, 1, emit.xNome, "Razão Social ou Nome");
  g.wCampo(tcStr, "#033", "xFant", 1, 60, 0, emit.xFant, "Nome de Fantasia");
  const TenderEmit& e = emit.enderEmit;
  g.wGrupo("enderEmit", "#034");
  g.wCampo(tcStr, "#035", "xLgr", 2, 60, 1, e.xLgr, "Logradouro");
  // The number passes through ExecutarAjusteTagNro under the AjustarTagNro option before being
  // written.
  g.wCampo(tcStr, "#036", "nro", 1, 60, 1, ExecutarAjusteTagNro(Opcoes.AjustarTagNro, e.nro), "Número");
  g.wCampo(tcStr, "#037", "xCpl", 1, 60, 0, e.xCpl, "Complemento (Endereço)");
  g.wCampo(tcStr, "#038", "xBairro", 2, 60, 1, e.xBairro, "Bairro");
  g.wCampo(tcInt, "#039", "cMun", 7, 7, 1, e.cMun, "Código do Município");
  if (!ValidarMunicipio(e.cMun)) g.wAlerta("#039", "cMun", "Código do Município", ERR_MSG_INVALIDO);
  // The municipality name comes from NomeMunicipio, given the code, the typed name and the UF.
  g.wCampo(tcStr, "#040", "xMun", 2, 60, 1, NomeMunicipio(e.cMun, e.xMun, e.UF), "Nome do Município");
  g.wCampo(tcInt, "#041", "CEP", 8, 8, 0, e.CEP, "CEP");
  g.wCampo(tcStr, "#042", "UF", 2, 2, 1, e.UF, kDescUF);
  if (!ValidarUF(e.UF)) g.wAlerta("#042", "UF", kDescUF, ERR_MSG_INVALIDO);
  g.wCampo(tcStr, "#043", "fone", 7, 12, 0, SomenteNumeros(e.fone), "Telefone");
  g.wCampo(tcStr, "#044", "email", 6, 60, 0, e.email, "Endereço de Email");
  g.wGrupo("/enderEmit");
  g.wGrupo("/emit");
}

// ---------------------------------------------------------------------------------------------
// Modals

void TMDFeW::GerarInfModal300() {
  // Wraps exactly one modal group, chosen by ide.modal. A modal value outside the four cases
  // leaves infModal empty.
  Gerador.wGrupo("infModal versaoModal=\"3.00\"", "#045");
  switch (MDFe.Ide.modal) {
    case moRodoviario: GerarRodo300(); break;
    case moAereo: GerarAereo300(); break;
    case moAquaviario: GerarAquav300(); break;
    case moFerroviario: GerarFerrov300(); break;
  }
  Gerador.wGrupo("/infModal");
}

// Writes infANTT for the road modal. The group is skipped entirely when there is no RNTRC digit
// and the CIOT, toll-voucher device, contractor and payment lists are all empty. Otherwise it
// writes the children in schema order: RNTRC, CIOT, valePed, infContratante, then infPag.
void TMDFeW::GerarInfANTT() {
  TGerador& g = Gerador;
  const Trodo& rodo = MDFe.rodo;
  const std::string rntrc = SomenteNumeros(rodo.RNTRC);
  if (rntrc.empty() && rodo.infCIOT.Count() == 0 && rodo.valePed.disp.Count() == 0 &&
      rodo.infContratante.Count() == 0 && rodo.infPag.Count() == 0)
    return;
  g.wGrupo("infANTT", "#02");
  g.wCampo(tcStr, "#03", "RNTRC", 8, 8, 0, rntrc, kDescRNTRC);
  for (const auto& c : rodo.infCIOT) {
    g.wGrupo("infCIOT", "#04");
    g.wCampo(tcStr, "#05", "CIOT", 12, 12, 0, SomenteNumeros(c.CIOT), "Código Identificador da Operação de Transporte");
    // Each CIOT entry requires its CNPJ or CPF.
    CampoDocumento300("#06", c.CNPJCPF, true);
    g.wGrupo("/infCIOT");
  }
  if (rodo.valePed.disp.Count() > 0) {
    g.wGrupo("valePed", "#08");
    for (const auto& d : rodo.valePed.disp) {
      g.wGrupo("disp", "#09");
      // Same tag twice, so the supplier must be a CNPJ.
      CampoDocumento300("#10", d.CNPJForn, true, "CNPJForn", "CNPJForn");
      // The payer is optional; CNPJPg is used when it has any letter or digit, otherwise CPFPg.
      CampoDocumento300("#11", Identificador(d.CNPJPg).empty() ? d.CPFPg : d.CNPJPg, false, "CNPJPg", "CPFPg");
      g.wCampo(tcStr, "#13", "nCompra", 1, 20, 0, SomenteNumeros(d.nCompra), "Número do comprovante de compra");
      g.wCampo(tcDe2, "#14", "vValePed", 1, 15, 1, d.vValePed, "Valor do Vale-Pedágio");
      CampoCodigo("#15", "tpValePed", d.tpValePed, {"01", "04"}, 0, "Tipo do Vale-Pedágio");
      g.wGrupo("/disp");
    }
    // categCombVeic is written once per valePed, after all disp entries, and is optional.
    CampoCodigo("#16", "categCombVeic", rodo.valePed.categCombVeic,
                {"02", "04", "06", "07", "08", "10", "11", "12", "13", "14"}, 0, "Categoria de combinação veicular");
    g.wGrupo("/valePed");
  }
  for (const auto& c : rodo.infContratante) {
    g.wGrupo("infContratante", "#17");
    g.wCampo(tcStr, "#18", "xNome", 2, 60, 0, c.xNome, "Razão social ou nome do contratante");
    // A contractor without CNPJ/CPF may be identified by idEstrangeiro instead.
    CampoDocumento300("#19", c.CNPJCPF, true, "CNPJ", "CPF", c.idEstrangeiro);
    // infContrato exists only when a contract number is given, and its global value must be
    // greater than zero.
    if (!c.infContrato.NroContrato.empty()) {
      g.wGrupo("infContrato", "#22");
      g.wCampo(tcStr, "#23", "NroContrato", 2, 20, 1, c.infContrato.NroContrato, "Número do contrato");
      g.wCampo(tcDe2, "#24", "vContratoGlobal", 1, 15, 1, c.infContrato.vContratoGlobal, "Valor global do contrato");
      if (c.infContrato.vContratoGlobal <= 0)
        g.wAlerta("#24", "vContratoGlobal", "Valor global do contrato", ERR_MSG_INVALIDO);
      g.wGrupo("/infContrato");
    }
    g.wGrupo("/infContratante");
  }
  for (const auto& p : rodo.infPag) {
    g.wGrupo("infPag", "#25");
    g.wCampo(tcStr, "#26", "xNome", 2, 60, 0, p.xNome, "Nome do responsável pelo pagamento");
    CampoDocumento300("#27", p.CNPJCPF, true, "CNPJ", "CPF", p.idEstrangeiro);
    for (const auto& c : p.Comp) {
      g.wGrupo("Comp", "#30");
      CampoCodigo("#31", "tpComp", c.tpComp, {"01", "02", "03", "04", "99"}, 1, "Tipo do componente");
      g.wCampo(tcDe2, "#32", "vComp", 1, 15, 1, c.vComp, "Valor do componente");
      g.wCampo(tcStr, "#33", "xComp", 2, 60, 0, c.xComp, "Descrição do componente");
      g.wGrupo("/Comp");
    }
    // Each payment needs at least one component; an empty list produces only this alert.
    if (p.Comp.Count() == 0) g.wAlerta("#30", "Comp", "Componentes do pagamento", ERR_MSG_VAZIO);
    g.wCampo(tcDe2, "#34", "vContrato", 1, 15, 1, p.vContrato, "Valor total do contrato");
    if (p.indAltoDesemp) g.wCampo(tcStr, "#35", "indAltoDesemp", 1, 1, 1, "1", "Alto desempenho");
    g.wCampo(tcInt, "#36", "indPag", 1, 1, 1, p.indPag, "Forma de pagamento");
    // indPag accepts 0 or 1; 1 is the value that allows installments and advances below.
    if (p.indPag != 0 && p.indPag != 1) g.wAlerta("#36", "indPag", "Forma de pagamento", ERR_MSG_INVALIDO);
    g.wCampo(tcDe2, "#37", "vAdiant", 1, 15, 0, p.vAdiant, "Valor do adiantamento");
    if (p.indAntecipaAdiant) g.wCampo(tcStr, "#38", "indAntecipaAdiant", 1, 1, 1, "1", "Antecipação do adiantamento");
    for (const auto& z : p.infPrazo) {
      g.wGrupo("infPrazo", "#39");
      g.wCampo(tcInt, "#40", "nParcela", 3, 3, 1, z.nParcela, "Número da parcela");
      g.wCampo(tcDat, "#41", "dVenc", 10, 10, 1, z.dVenc, "Data de vencimento");
      g.wCampo(tcDe2, "#42", "vParcela", 1, 15, 1, z.vParcela, "Valor da parcela");
      if (z.vParcela <= 0) g.wAlerta("#42", "vParcela", "Valor da parcela", ERR_MSG_INVALIDO);
      g.wGrupo("/infPrazo");
    }
    // Example: indPag 0 with vAdiant 100.00 raises this alert. The fields were already written
    // above, so the alert is the only signal.
    if (p.indPag != 1 && (p.infPrazo.Count() > 0 || p.vAdiant != 0))
      g.wAlerta("#39", "infPrazo", "Prazo e adiantamento só no pagamento a prazo", ERR_MSG_INVALIDO);
    CampoCodigo("#43", "tpAntecip", p.tpAntecip, {"0", "1", "2"}, 0, "Tipo de antecipação");
    const TinfBanc& b = p.infBanc;
    // infBanc is always written, with one choice in priority order: PIX, then CNPJIPEF, then bank
    // and agency. If both PIX and codBanco are set, only PIX appears.
    g.wGrupo("infBanc", "#44");
    if (!b.PIX.empty()) {
      g.wCampo(tcStr, "#48", "PIX", 2, 60, 1, b.PIX, "Chave PIX");
    } else if (!b.CNPJIPEF.empty()) {
      CampoDocumento300("#47", b.CNPJIPEF, true, "CNPJIPEF", "CNPJIPEF");
    } else {
      g.wCampo(tcStr, "#45", "codBanco", 3, 5, 1, b.codBanco, "Número do banco");
      g.wCampo(tcStr, "#46", "codAgencia", 1, 10, 1, b.codAgencia, "Número da agência");
    }
    g.wGrupo("/infBanc");
    g.wGrupo("/infPag");
  }
  g.wGrupo("/infANTT");
}

// Writes the vehicle owner for a traction unit (ids #58 to #64) or a trailer (ids #70 to #76). The
// group is skipped when document, RNTRC and name are all empty. The minimum name length is 1 for a
// trailer owner and 2 for a traction owner.
void TMDFeW::GerarProp300(const Tprop& prop, bool reboque) {
  TGerador& g = Gerador;
  if (prop.CNPJCPF.empty() && prop.RNTRC.empty() && prop.xNome.empty()) return;
  g.wGrupo("prop", reboque ? "#70" : "#58");
  CampoDocumento300(reboque ? "#71" : "#59", prop.CNPJCPF, true);
  g.wCampo(tcStr, reboque ? "#72" : "#60", "RNTRC", 8, 8, 1, SomenteNumeros(prop.RNTRC), kDescRNTRC);
  g.wCampo(tcStr, reboque ? "#73" : "#61", "xNome", reboque ? 1 : 2, 60, 1, prop.xNome, "Razão Social ou Nome");
  const char* idIE = reboque ? "#74" : "#62";
  // IE and UF form one optional sequence of the schema: an owner without IE gets neither.
  if (!prop.IE.empty()) {
    // "ISENTO" is kept literally; any other IE is stripped to digits.
    if (prop.IE == "ISENTO")
      g.wCampo(tcStr, idIE, "IE", 0, 14, 1, prop.IE, "Inscrição Estadual");
    else
      g.wCampo(tcStr, idIE, "IE", 0, 14, 1, SomenteNumeros(prop.IE), "Inscrição Estadual");
    // The check uses the typed IE and the owner UF, and only under Opcoes.ValidarInscricoes.
    if (Opcoes.ValidarInscricoes && !ValidarIE(prop.IE, prop.UF))
      g.wAlerta(idIE, "IE", "Inscrição Estadual", ERR_MSG_INVALIDO);
    const char* idUF = reboque ? "#75" : "#63";
    g.wCampo(tcStr, idUF, "UF", 2, 2, 1, prop.UF, kDescUF);
    if (!ValidarUF(prop.UF)) g.wAlerta(idUF, "UF", kDescUF, ERR_MSG_INVALIDO);
  }
  g.wCampo(tcStr, reboque ? "#76" : "#64", "tpProp", 1, 1, 1, TpPropToStr(prop.tpProp), "Tipo de Proprietário");
  g.wGrupo("/prop");
}

// Writes the road modal in schema order: infANTT, the traction vehicle with owner and drivers, the
// trailers, the port scheduling code, then the seals. Counts are checked as well: 1 to 10 drivers,
// at most 3 trailers, and at least one trailer for a cavalo mecânico.
void TMDFeW::GerarRodo300() {
  TGerador& g = Gerador;
  const Trodo& rodo = MDFe.rodo;
  g.wGrupo("rodo", "#01");
  GerarInfANTT();

  const TveicTracao& v = rodo.veicTracao;
  g.wGrupo("veicTracao", "#50");
  g.wCampo(tcStr, "#51", "cInt", 1, 10, 0, v.cInt, "Código interno do veículo");
  g.wCampo(tcStr, "#52", "placa", 7, 7, 1, v.placa, "Placa do Veículo");
  g.wCampo(tcStr, "#53", "RENAVAM", 9, 11, 0, v.RENAVAM, "RENAVAM do veículo");
  g.wCampo(tcInt, "#54", "tara", 1, 6, 1, v.tara, "Tara em KG");
  // Capacity in kg is optional for the traction vehicle but required for a trailer.
  g.wCampo(tcInt, "#55", "capKG", 1, 6, 0, v.capKG, "Capacidade em KG");
  g.wCampo(tcInt, "#56", "capM3", 1, 3, 0, v.capM3, "Capacidade em m3");
  GerarProp300(v.prop, false);
  for (const auto& c : v.condutor) {
    g.wGrupo("condutor", "#65");
    g.wCampo(tcStr, "#66", "xNome", 2, 60, 1, c.xNome, "Nome do condutor");
    g.wCampo(tcStr, "#67", "CPF", 11, 11, 1, SomenteNumeros(c.CPF), "CPF");
    // The CPF is validated on the same digit-only text that was written.
    if (!ValidarCPF(SomenteNumeros(c.CPF))) g.wAlerta("#67", "CPF", "CPF", ERR_MSG_INVALIDO);
    g.wGrupo("/condutor");
  }
  if (v.condutor.Count() == 0) g.wAlerta("#65", "condutor", "Condutor do veículo", ERR_MSG_VAZIO);
  AlertaOcorrencias(v.condutor.Count(), 10, "#65", "condutor");
  // Only the codes "01" to "06" pass as tpRod.
  CampoCodigo("#68", "tpRod", TpRodadoToStr(v.tpRod), {"01", "02", "03", "04", "05", "06"}, 1, "Tipo de Rodado");
  g.wCampo(tcStr, "#69", "tpCar", 2, 2, 1, TpCarroceriaToStr(v.tpCar), "Tipo de Carroceria");
  // The vehicle UF is optional and is validated only when present.
  if (!v.UF.empty()) {
    g.wCampo(tcStr, "#70", "UF", 2, 2, 1, v.UF, kDescUF);
    if (!ValidarUF(v.UF)) g.wAlerta("#70", "UF", kDescUF, ERR_MSG_INVALIDO);
  }
  g.wGrupo("/veicTracao");

  for (const auto& r : rodo.veicReboque) {
    g.wGrupo("veicReboque", "#71");
    g.wCampo(tcStr, "#72", "cInt", 1, 10, 0, r.cInt, "Código interno do veículo");
    g.wCampo(tcStr, "#73", "placa", 7, 7, 1, r.placa, "Placa do Veículo");
    g.wCampo(tcStr, "#74", "RENAVAM", 9, 11, 0, r.RENAVAM, "RENAVAM do veículo");
    g.wCampo(tcInt, "#75", "tara", 1, 6, 1, r.tara, "Tara em KG");
    g.wCampo(tcInt, "#76", "capKG", 1, 6, 1, r.capKG, "Capacidade em KG");
    g.wCampo(tcInt, "#77", "capM3", 1, 3, 0, r.capM3, "Capacidade em m3");
    GerarProp300(r.prop, true);
    g.wCampo(tcStr, "#78", "tpCar", 2, 2, 1, TpCarroceriaToStr(r.tpCar), "Tipo de Carroceria");
    if (!r.UF.empty()) {
      g.wCampo(tcStr, "#79", "UF", 2, 2, 1, r.UF, kDescUF);
      if (!ValidarUF(r.UF)) g.wAlerta("#79", "UF", kDescUF, ERR_MSG_INVALIDO);
    }
    g.wGrupo("/veicReboque");
  }
  AlertaOcorrencias(rodo.veicReboque.Count(), 3, "#71", "veicReboque");
  // A trCavaloMecanico traction unit without any trailer is flagged as incomplete.
  if (v.tpRod == trCavaloMecanico && rodo.veicReboque.Count() == 0)
    g.wAlerta("#71", "veicReboque", "Cavalo mecânico exige ao menos um reboque", ERR_MSG_VAZIO);
  g.wCampo(tcStr, "#80", "codAgPorto", 1, 16, 0, rodo.codAgPorto, "Código de Agendamento no porto");
  // Seals have no count limit checked here.
  for (const auto& l : rodo.lacRodo) {
    g.wGrupo("lacRodo", "#81");
    g.wCampo(tcStr, "#82", "nLacre", 1, 20, 1, l.nLacre, "Número do Lacre");
    g.wGrupo("/lacRodo");
  }
  g.wGrupo("/rodo");
}

void TMDFeW::GerarAereo300() {
  // Writes the air modal; every field is required, with nac and matr as integers and dVoo as a
  // date.
  TGerador& g = Gerador;
  const Taereo& a = MDFe.aereo;
  g.wGrupo("aereo", "#01");
  g.wCampo(tcInt, "#02", "nac", 1, 4, 1, a.nac, "Marca da Nacionalidade da Aeronave");
  g.wCampo(tcInt, "#03", "matr", 1, 6, 1, a.matr, "Marca da Matricula da Aeronave");
  g.wCampo(tcStr, "#04", "nVoo", 5, 9, 1, a.nVoo, "Número do Vôo");
  g.wCampo(tcStr, "#05", "cAerEmb", 3, 4, 1, a.cAerEmb, "Aeródromo de Embarque");
  g.wCampo(tcStr, "#06", "cAerDes", 3, 4, 1, a.cAerDes, "Aeródromo de Destino");
  g.wCampo(tcDat, "#07", "dVoo", 10, 10, 1, a.dVoo, "Data do Vôo");
  g.wGrupo("/aereo");
}

void TMDFeW::GerarAquav300() {
  // Writes the waterway modal. Terminal lists are limited to 5 each and convoy vessels to 30. The
  // empty-unit lists have only their codes checked, not their counts.
  TGerador& g = Gerador;
  const Taquav& a = MDFe.aquav;
  g.wGrupo("aquav", "#01");
  g.wCampo(tcStr, "#02", "irin", 1, 10, 1, a.irin, "IRIN da embarcação");
  g.wCampo(tcStr, "#03", "tpEmb", 2, 2, 1, a.tpEmb, "Tipo de Embarcação");
  g.wCampo(tcStr, "#04", "cEmbar", 1, 10, 1, a.cEmbar, "Código da Embarcação");
  g.wCampo(tcStr, "#05", "xEmbar", 1, 60, 1, a.xEmbar, "Nome da Embarcação");
  // The model member is nViagem while the XML tag is nViag.
  g.wCampo(tcStr, "#06", "nViag", 1, 10, 1, a.nViagem, "Número da Viagem");
  g.wCampo(tcStr, "#07", "cPrtEmb", 1, 5, 1, a.cPrtEmb, "Código do Porto de Embarque");
  g.wCampo(tcStr, "#08", "cPrtDest", 1, 5, 1, a.cPrtDest, "Código do Porto de Destino");
  g.wCampo(tcStr, "#09", "prtTrans", 1, 60, 0, a.prtTrans, "Porto de Transbordo");
  // tpNav is optional and accepts "0" or "1".
  CampoCodigo("#10", "tpNav", a.tpNav, {"0", "1"}, 0, "Tipo de Navegação");
  for (const auto& t : a.infTermCarreg) {
    g.wGrupo("infTermCarreg", "#11");
    g.wCampo(tcStr, "#12", "cTermCarreg", 1, 8, 1, t.cTermCarreg, "Código do Terminal de Carregamento");
    g.wCampo(tcStr, "#13", "xTermCarreg", 1, 60, 1, t.xTermCarreg, "Nome do Terminal de Carregamento");
    g.wGrupo("/infTermCarreg");
  }
  AlertaOcorrencias(a.infTermCarreg.Count(), 5, "#11", "infTermCarreg");
  for (const auto& t : a.infTermDescarreg) {
    g.wGrupo("infTermDescarreg", "#14");
    g.wCampo(tcStr, "#15", "cTermDescarreg", 1, 8, 1, t.cTermDescarreg, "Código do Terminal de Descarregamento");
    g.wCampo(tcStr, "#16", "xTermDescarreg", 1, 60, 1, t.xTermDescarreg, "Nome do Terminal de Descarregamento");
    g.wGrupo("/infTermDescarreg");
  }
  AlertaOcorrencias(a.infTermDescarreg.Count(), 5, "#14", "infTermDescarreg");
  for (const auto& e : a.infEmbComb) {
    g.wGrupo("infEmbComb", "#17");
    g.wCampo(tcStr, "#18", "cEmbComb", 1, 10, 1, e.cEmbComb, "Código da Embarcação do comboio");
    g.wCampo(tcStr, "#19", "xBalsa", 1, 60, 1, e.xBalsa, "Identificador da Balsa");
    g.wGrupo("/infEmbComb");
  }
  AlertaOcorrencias(a.infEmbComb.Count(), 30, "#17", "infEmbComb");
  for (const auto& u : a.infUnidCargaVazia) {
    g.wGrupo("infUnidCargaVazia", "#20");
    g.wCampo(tcStr, "#21", "idUnidCargaVazia", 1, 20, 1, u.idUnidCargaVazia, "Identificação da unidade de carga vazia");
    CampoCodigo("#22", "tpUnidCargaVazia", u.tpUnidCargaVazia, {"1", "2", "3", "4"}, 1, "Tipo da unidade de carga vazia");
    g.wGrupo("/infUnidCargaVazia");
  }
  for (const auto& u : a.infUnidTranspVazia) {
    g.wGrupo("infUnidTranspVazia", "#23");
    g.wCampo(tcStr, "#24", "idUnidTranspVazia", 1, 20, 1, u.idUnidTranspVazia, "Identificação da unidade de transporte vazia");
    CampoCodigo("#25", "tpUnidTranspVazia", u.tpUnidTranspVazia, {"1", "2"}, 1, "Tipo da unidade de transporte vazia");
    g.wGrupo("/infUnidTranspVazia");
  }
  g.wCampo(tcStr, "#26", "MMSI", 9, 9, 0, a.MMSI, "Maritime Mobile Service Identify");
  g.wGrupo("/aquav");
}

void TMDFeW::GerarFerrov300() {
  // Writes the rail modal: the trem group, then the wagons, at least one of which is required.
  // Weights use three decimal places.
  TGerador& g = Gerador;
  const Tferrov& f = MDFe.ferrov;
  g.wGrupo("ferrov", "#01");
  g.wGrupo("trem", "#02");
  g.wCampo(tcStr, "#03", "xPref", 1, 10, 1, f.xPref, "Prefixo do Trem");
  if (!f.dhTrem.IsZero())
    g.wCampo(tcStr, "#04", "dhTrem", 25, 25, 1, DataHora300(f.dhTrem), "Data e Hora de liberação do Trem na origem");
  g.wCampo(tcStr, "#05", "xOri", 1, 3, 1, f.xOri, "Origem do Trem");
  g.wCampo(tcStr, "#06", "xDest", 1, 3, 1, f.xDest, "Destino do Trem");
  g.wCampo(tcInt, "#07", "qVag", 1, 3, 1, f.qVag, "Quantidade de vagões carregados");
  g.wGrupo("/trem");
  for (const auto& v : f.vag) {
    g.wGrupo("vag", "#08");
    g.wCampo(tcDe3, "#09", "pesoBC", 1, 7, 1, v.pesoBC, "Peso Base de Cálculo de Frete em Toneladas");
    g.wCampo(tcDe3, "#10", "pesoR", 1, 7, 1, v.pesoR, "Peso Real em Toneladas");
    g.wCampo(tcStr, "#11", "tpVag", 3, 3, 0, v.tpVag, "Tipo de Vagão");
    g.wCampo(tcStr, "#12", "serie", 3, 3, 1, v.serie, "Número de série");
    g.wCampo(tcInt, "#13", "nVag", 1, 8, 1, v.nVag, "Número de Identificação do vagão");
    g.wCampo(tcInt, "#14", "nSeq", 1, 3, 0, v.nSeq, "Sequência do vagão na composição");
    g.wCampo(tcDe3, "#15", "TU", 1, 7, 1, v.TU, "Tonelada Útil");
    g.wGrupo("/vag");
  }
  if (f.vag.Count() == 0) g.wAlerta("#08", "vag", "Vagões", ERR_MSG_VAZIO);
  g.wGrupo("/ferrov");
}

// ---------------------------------------------------------------------------------------------
// Documents

template <class C>
void TMDFeW::GerarUnidTransp300(const C& unidades) {
  // Written as a template so the same code serves the transport-unit collections of CTe, NFe and
  // MDFe documents; each element needs the members used below. The nesting is transport unit, then
  // its seals, then cargo units with their own seals and qtdRat. The unit's own qtdRat comes last.
  // Ids are the same whatever the parent document.
  TGerador& g = Gerador;
  for (const auto& u : unidades) {
    g.wGrupo("infUnidTransp", "#101");
    g.wCampo(tcStr, "#102", "tpUnidTransp", 1, 1, 1, UnidTranspToStr(u.tpUnidTransp), "Tipo da Unidade de Transporte");
    g.wCampo(tcStr, "#103", "idUnidTransp", 1, 20, 1, u.idUnidTransp, "Identificação da Unidade de Transporte");
    for (const auto& l : u.lacUnidTransp) {
      g.wGrupo("lacUnidTransp", "#104");
      g.wCampo(tcStr, "#105", "nLacre", 1, 20, 1, l.nLacre, "Número dos Lacres");
      g.wGrupo("/lacUnidTransp");
    }
    for (const auto& c : u.infUnidCarga) {
      g.wGrupo("infUnidCarga", "#106");
      g.wCampo(tcStr, "#107", "tpUnidCarga", 1, 1, 1, UnidCargaToStr(c.tpUnidCarga), "Tipo da Unidade de Carga");
      g.wCampo(tcStr, "#108", "idUnidCarga", 1, 20, 1, c.idUnidCarga, "Identificação da Unidade de Carga");
      for (const auto& l : c.lacUnidCarga) {
        g.wGrupo("lacUnidCarga", "#109");
        g.wCampo(tcStr, "#110", "nLacre", 1, 20, 1, l.nLacre, "Número dos Lacres");
        g.wGrupo("/lacUnidCarga");
      }
      g.wCampo(tcDe2, "#111", "qtdRat", 1, 6, 0, c.qtdRat, "Quantidade rateada");
      g.wGrupo("/infUnidCarga");
    }
    g.wCampo(tcDe2, "#112", "qtdRat", 1, 6, 0, u.qtdRat, "Quantidade rateada");
    g.wGrupo("/infUnidTransp");
  }
}

void TMDFeW::GerarPeri(const TperiCollection& peri) {
  // Writes each dangerous-product entry of a document.
  TGerador& g = Gerador;
  for (const auto& p : peri) {
    g.wGrupo("peri", "#113");
    g.wCampo(tcStr, "#114", "nONU", 2, 4, 1, p.nONU, "Número ONU/UN");
    // nONU must be "ND" or exactly four digits. "1203" passes, while "120" and "12A3" are written
    // and then alerted.
    if (p.nONU != "ND" && (p.nONU.size() != 4 || !SoDigitos(p.nONU)))
      g.wAlerta("#114", "nONU", "Número ONU/UN", std::string(ERR_MSG_INVALIDO) + " [" + p.nONU + "]");
    g.wCampo(tcStr, "#115", "xNomeAE", 1, 150, 0, p.xNomeAE, "Nome apropriado para embarque");
    g.wCampo(tcStr, "#116", "xClaRisco", 1, 40, 0, p.xClaRisco, "Classe ou subclasse de risco");
    // The packing group is required only in the air modal and optional otherwise.
    g.wCampo(tcStr, "#117", "grEmb", 1, 6, MDFe.Ide.modal == moAereo ? 1 : 0, p.grEmb, "Grupo de embalagem");
    g.wCampo(tcStr, "#118", "qTotProd", 1, 20, 1, p.qTotProd, "Quantidade total do produto");
    g.wCampo(tcStr, "#119", "qVolTipo", 1, 60, 0, p.qVolTipo, "Quantidade e tipo de volumes");
    g.wGrupo("/peri");
  }
}

void TMDFeW::GerarInfDoc300() {
  // Writes infDoc per unloading municipality. The emitter type decides which list is emitted:
  // teTransportadora writes infCTe, while teTranspCargaPropria and teCTeGlobalizado write infNFe.
  // A list of the other kind is skipped without an alert. infMDFeTransp is written only in the
  // waterway modal. Each list is capped at 20000 per municipality, and municipalities at 1 to
  // 1000.
  TGerador& g = Gerador;
  const TMDFeTpEmitente tpEmit = MDFe.Ide.tpEmit;
  const bool cte = tpEmit == teTransportadora;
  const bool nfe = tpEmit == teTranspCargaPropria || tpEmit == teCTeGlobalizado;
  g.wGrupo("infDoc", "#083");
  for (const auto& m : MDFe.infDoc.infMunDescarga) {
    g.wGrupo("infMunDescarga", "#084");
    g.wCampo(tcInt, "#085", "cMunDescarga", 7, 7, 1, m.cMunDescarga, "Código do Município de Descarregamento");
    // The municipality code is checked with ValidarMunicipio; an unknown code is written and then
    // alerted.
    if (!ValidarMunicipio(m.cMunDescarga))
      g.wAlerta("#085", "cMunDescarga", "Código do Município de Descarregamento", ERR_MSG_INVALIDO);
    g.wCampo(tcStr, "#086", "xMunDescarga", 2, 60, 1, m.xMunDescarga, "Nome do Município de Descarregamento");
    if (cte) {
      for (const auto& d : m.infCTe) {
        g.wGrupo("infCTe", "#087");
        CampoChave300("#088", "chCTe", d.chCTe);
        g.wCampo(tcStr, "#089", "SegCodBarra", 36, 36, 0, d.SegCodBarra, "Segundo código de barras");
        if (d.indReentrega) g.wCampo(tcStr, "#090", "indReentrega", 1, 1, 1, "1", "Indicador de Reentrega");
        GerarUnidTransp300(d.infUnidTransp);
        GerarPeri(d.peri);
        const TinfEntregaParcial& e = d.infEntregaParcial;
        // Partial delivery is written only when at least one quantity is non-zero; both are then
        // required, with four decimals.
        if (e.qtdTotal != 0 || e.qtdParcial != 0) {
          g.wGrupo("infEntregaParcial", "#091");
          g.wCampo(tcDe4, "#092", "qtdTotal", 1, 15, 1, e.qtdTotal, "Quantidade total de volumes");
          g.wCampo(tcDe4, "#093", "qtdParcial", 1, 15, 1, e.qtdParcial, "Quantidade de volumes enviados");
          g.wGrupo("/infEntregaParcial");
        }
        // The NF-e keys of a partial service exist only under the flag, and at least one is then
        // required.
        if (d.indPrestacaoParcial) {
          g.wCampo(tcStr, "#094", "indPrestacaoParcial", 1, 1, 1, "1", "Prestação parcial");
          for (const auto& n : d.infNFePrestParcial) {
            g.wGrupo("infNFePrestParcial", "#095");
            CampoChave300("#096", "chNFe", n.chNFe);
            g.wGrupo("/infNFePrestParcial");
          }
          if (d.infNFePrestParcial.Count() == 0)
            g.wAlerta("#095", "infNFePrestParcial", "NF-e da prestação parcial", ERR_MSG_VAZIO);
        }
        g.wGrupo("/infCTe");
      }
      // The count limit is checked only for the list that was written.
      AlertaOcorrencias(m.infCTe.Count(), 20000, "#087", "infCTe");
    }
    if (nfe) {
      for (const auto& d : m.infNFe) {
        g.wGrupo("infNFe", "#097");
        CampoChave300("#098", "chNFe", d.chNFe);
        g.wCampo(tcStr, "#099", "SegCodBarra", 36, 36, 0, d.SegCodBarra, "Segundo código de barras");
        if (d.indReentrega) g.wCampo(tcStr, "#100", "indReentrega", 1, 1, 1, "1", "Indicador de Reentrega");
        GerarUnidTransp300(d.infUnidTransp);
        GerarPeri(d.peri);
        g.wGrupo("/infNFe");
      }
      AlertaOcorrencias(m.infNFe.Count(), 20000, "#097", "infNFe");
    }
    if (MDFe.Ide.modal == moAquaviario) {
      for (const auto& d : m.infMDFeTransp) {
        g.wGrupo("infMDFeTransp", "#120");
        CampoChave300("#121", "chMDFe", d.chMDFe);
        if (d.indReentrega) g.wCampo(tcStr, "#122", "indReentrega", 1, 1, 1, "1", "Indicador de Reentrega");
        GerarUnidTransp300(d.infUnidTransp);
        GerarPeri(d.peri);
        g.wGrupo("/infMDFeTransp");
      }
      AlertaOcorrencias(m.infMDFeTransp.Count(), 20000, "#120", "infMDFeTransp");
    }
    g.wGrupo("/infMunDescarga");
  }
  if (MDFe.infDoc.infMunDescarga.Count() == 0)
    g.wAlerta("#084", "infMunDescarga", "Município de Descarregamento", ERR_MSG_VAZIO);
  AlertaOcorrencias(MDFe.infDoc.infMunDescarga.Count(), 1000, "#084", "infMunDescarga");
  g.wGrupo("/infDoc");
}

// ---------------------------------------------------------------------------------------------
// Insurance, product, totals and the rest

void TMDFeW::GerarSeg() {
  // Writes each insurance entry. respSeg must be 1 or 2, and the responsible party's document is
  // required only when respSeg is 2. The insurer group appears when a name or CNPJ is given, and
  // takes only a CNPJ. Each nAver entry becomes its own repeated element.
  TGerador& g = Gerador;
  for (const auto& s : MDFe.seg) {
    g.wGrupo("seg", "#123");
    g.wGrupo("infResp", "#124");
    g.wCampo(tcInt, "#125", "respSeg", 1, 1, 1, s.infResp.respSeg, "Responsável pelo seguro");
    if (s.infResp.respSeg != 1 && s.infResp.respSeg != 2)
      g.wAlerta("#125", "respSeg", "Responsável pelo seguro", ERR_MSG_INVALIDO);
    CampoDocumento300("#126", s.infResp.CNPJCPF, s.infResp.respSeg == 2);
    g.wGrupo("/infResp");
    if (!s.infSeg.xSeg.empty() || !s.infSeg.CNPJ.empty()) {
      g.wGrupo("infSeg", "#128");
      g.wCampo(tcStr, "#129", "xSeg", 1, 30, 1, s.infSeg.xSeg, "Nome da Seguradora");
      CampoDocumento300("#130", s.infSeg.CNPJ, true, "CNPJ", "CNPJ");
      g.wGrupo("/infSeg");
    }
    g.wCampo(tcStr, "#131", "nApol", 1, 20, 0, s.nApol, "Número da Apólice");
    for (const auto& a : s.nAver) g.wCampo(tcStr, "#132", "nAver", 1, 40, 1, a.nAver, "Número da Averbação");
    g.wGrupo("/seg");
  }
}

void TMDFeW::GerarLocal(const char* grupo, const TinfLocal& local) {
  // Writes a loading or unloading place under the given group name, also used to close it. A CEP
  // takes precedence; otherwise latitude and longitude are written with six decimals and
  // range-checked. For example, a latitude of -95.0 is written and then alerted.
  TGerador& g = Gerador;
  g.wGrupo(grupo, "#140");
  if (!local.CEP.empty()) {
    g.wCampo(tcStr, "#141", "CEP", 8, 8, 1, SomenteNumeros(local.CEP), "CEP");
  } else {
    g.wCampo(tcDe6, "#142", "latitude", 1, 10, 1, local.latitude, "Latitude");
    if (local.latitude < -90 || local.latitude > 90) g.wAlerta("#142", "latitude", "Latitude", ERR_MSG_INVALIDO);
    g.wCampo(tcDe6, "#143", "longitude", 1, 11, 1, local.longitude, "Longitude");
    if (local.longitude < -180 || local.longitude > 180)
      g.wAlerta("#143", "longitude", "Longitude", ERR_MSG_INVALIDO);
  }
  g.wGrupo(std::string("/") + grupo);
}

void TMDFeW::GerarProdPred() {
  // Writes the predominant product, skipped when both tpCarga and xProd are empty. tpCarga must be
  // "01" to "12". NCM must be 2 or 8 digits. The lotação group writes the loading place and then
  // the unloading place.
  TGerador& g = Gerador;
  const TprodPred& p = MDFe.prodPred;
  if (p.tpCarga.empty() && p.xProd.empty()) return;
  g.wGrupo("prodPred", "#133");
  CampoCodigo("#134", "tpCarga", p.tpCarga,
              {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"}, 1, "Tipo de Carga");
  g.wCampo(tcStr, "#135", "xProd", 1, 120, 1, p.xProd, "Descrição do produto predominante");
  if (!p.cEAN.empty()) {
    g.wCampo(tcStr, "#136", "cEAN", 1, 14, 1, p.cEAN, "GTIN do produto");
    const std::size_t n = p.cEAN.size();
    // cEAN must be "SEM GTIN" or digits of length 8, 12, 13 or 14. A 10-digit code fails because
    // 10 is not 8 and is below 12.
    if (p.cEAN != "SEM GTIN" && (!SoDigitos(p.cEAN) || (n != 8 && (n < 12 || n > 14))))
      g.wAlerta("#136", "cEAN", "GTIN do produto", std::string(ERR_MSG_INVALIDO) + " [" + p.cEAN + "]");
  }
  if (!p.NCM.empty()) {
    g.wCampo(tcStr, "#137", "NCM", 2, 8, 1, p.NCM, "Código NCM");
    if (!SoDigitos(p.NCM) || (p.NCM.size() != 2 && p.NCM.size() != 8))
      g.wAlerta("#137", "NCM", "Código NCM", std::string(ERR_MSG_INVALIDO) + " [" + p.NCM + "]");
  }
  if (p.temLotacao) {
    g.wGrupo("infLotacao", "#138");
    GerarLocal("infLocalCarrega", p.infLotacao.infLocalCarrega);
    GerarLocal("infLocalDescarrega", p.infLotacao.infLocalDescarrega);
    g.wGrupo("/infLotacao");
  }
  g.wGrupo("/prodPred");
}

void TMDFeW::GerarTot300() {
  // Writes the totals as stored in the model; the counts are not recomputed from infDoc here.
  // vCarga has two decimals, qCarga four, and cUnid must be "01" or "02".
  TGerador& g = Gerador;
  const Ttot& t = MDFe.tot;
  g.wGrupo("tot", "#150");
  g.wCampo(tcInt, "#151", "qCTe", 1, 6, 0, t.qCTe, "Quantidade total de CT-e relacionados no Manifesto");
  g.wCampo(tcInt, "#152", "qNFe", 1, 6, 0, t.qNFe, "Quantidade total de NF-e relacionadas no Manifesto");
  g.wCampo(tcInt, "#153", "qMDFe", 1, 6, 0, t.qMDFe, "Quantidade total de MDF-e relacionados no Manifesto");
  g.wCampo(tcDe2, "#154", "vCarga", 1, 15, 1, t.vCarga, "Valor total da carga");
  CampoCodigo("#155", "cUnid", UnidMedToStr(t.cUnid), {"01", "02"}, 1, "Código da unidade de medida");
  g.wCampo(tcDe4, "#156", "qCarga", 1, 15, 1, t.qCarga, "Peso Bruto Total da Carga / Mercadoria Transportada");
  g.wGrupo("/tot");
}

void TMDFeW::GerarAutXML300() {
  // Writes each party authorized to download the XML, with a required CNPJ or CPF, up to 10
  // entries.
  TGerador& g = Gerador;
  for (const auto& a : MDFe.autXML) {
    g.wGrupo("autXML", "#160");
    CampoDocumento300("#161", a.CNPJCPF, true);
    g.wGrupo("/autXML");
  }
  AlertaOcorrencias(MDFe.autXML.Count(), 10, "#160", "autXML");
}

void TMDFeW::GerarInfAdic300() {
  // The group is omitted when both texts are empty; otherwise each text is written only if
  // present.
  TGerador& g = Gerador;
  const TinfAdic& a = MDFe.infAdic;
  if (a.infAdFisco.empty() && a.infCpl.empty()) return;
  g.wGrupo("infAdic", "#163");
  g.wCampo(tcStr, "#164", "infAdFisco", 1, 2000, 0, a.infAdFisco, "Informações adicionais de interesse do Fisco");
  g.wCampo(tcStr, "#165", "infCpl", 1, 5000, 0, a.infCpl, "Informações complementares de interesse do contribuinte");
  g.wGrupo("/infAdic");
}

void TMDFeW::GerarInfRespTec() {
  // Written only when a CNPJ is given, and then contact name, email and digit-only phone are all
  // required.
  TGerador& g = Gerador;
  const TinfRespTec& r = MDFe.infRespTec;
  if (r.CNPJ.empty()) return;
  g.wGrupo("infRespTec", "#166");
  CampoDocumento300("#167", r.CNPJ, true, "CNPJ", "CNPJ");
  g.wCampo(tcStr, "#168", "xContato", 2, 60, 1, r.xContato, "Nome da pessoa de contato");
  g.wCampo(tcStr, "#169", "email", 6, 60, 1, r.email, "Email da pessoa de contato");
  g.wCampo(tcStr, "#170", "fone", 7, 12, 1, SomenteNumeros(r.fone), "Telefone da pessoa de contato");
  g.wGrupo("/infRespTec");
}

void TMDFeW::GerarInfMDFeSupl(const std::string& chave) {
  // Builds the QR code text, stores it back in the model and writes infMDFeSupl. If QRCodeMDFe
  // throws EVKException, the message becomes an alert, the model keeps its old text and no
  // infMDFeSupl group is written.
  std::string& qr = MDFe.infMDFeSupl.qrCodMDFe;
  const TpcnTipoAmbiente tpAmb = MDFe.Ide.tpAmb;
  std::string novo;
  try {
    // A fresh QR text is built when the character at index 34 of the key is not '2' or
    // AssinarQRCode is set; otherwise an existing signature is reused.
    if (chave[34] != '2' || AssinarQRCode) {
      novo = QRCodeMDFe(chave, tpAmb, AssinarQRCode);
    } else {
      // A contingency QR code already in the model stays valid while the key and environment are the
      // same: RSA PKCS#1 v1.5 gives the same signature for the same text.
      const std::string base = std::string(kURLQRCodeMDFe) + "?chMDFe=" + chave + "&tpAmb=" + TpAmbToStr(tpAmb) + "&sign=";
      // Example: when the stored text is the base prefix followed by "abc", the signature is
      // "abc". A text built for another key or environment does not match the prefix, so an empty
      // signature is passed.
      const std::string assinatura = qr.compare(0, base.size(), base) == 0 ? qr.substr(base.size()) : std::string();
      novo = QRCodeMDFe(chave, tpAmb, std::string_view(assinatura));
    }
  } catch (const EVKException& e) {
    Gerador.wAlerta("#171", "qrCodMDFe", "QR Code do MDF-e", e.what());
    return;
  }
  // The model is updated only after QRCodeMDFe succeeded.
  qr = std::move(novo);
  Gerador.wGrupo("infMDFeSupl", "#172");
  Gerador.wCampo(tcStr, "#173", "qrCodMDFe", 50, 1000, 1, qr, "Texto do QR Code do MDF-e");
  Gerador.wGrupo("/infMDFeSupl");
}

bool TMDFeW::ProtocoloConfere300(const std::string& chave) {
  // Checks the stored protocol before it is attached. ConferirProtocolo receives the protocol
  // text, the key, the signature digest, and 1 for production or 2 otherwise. An empty reason
  // means acceptance; any other text becomes an alert. Without a callback the protocol is never
  // attached.
  const std::string prot = TextoProtocolo300();
  const std::string motivo = ConferirProtocolo
                                 ? ConferirProtocolo(prot, chave, MDFe.signature.DigestValue, MDFe.Ide.tpAmb == taProducao ? 1 : 2)
                                 : "o protocolo não foi conferido";
  if (motivo.empty()) return true;
  Gerador.wAlerta("#180", "protMDFe", "Protocolo de autorização", "Protocolo não anexado: " + motivo);
  return false;
}

// Rebuilds the text with TextoProtocolo300, the same builder whose output ProtocoloConfere300
// checked.
void TMDFeW::GerarProtocolo300() { Gerador.wTexto(TextoProtocolo300()); }

std::string TMDFeW::TextoProtocolo300() const {
  // Builds the protMDFe element as raw text from procMDFe. Free-text fields are escaped with
  // EscaparMarcacaoXML, while tpAmb and cStat are written as generated numbers. The receipt time
  // is formatted with its time-zone offset by DataHoraUTC.
  const TProcMDFe& p = MDFe.procMDFe;
  std::string t;
  t.reserve(512);
  t += "<protMDFe versao=\"3.00\"><infProt><tpAmb>";
  t += TpAmbToStr(p.tpAmb);
  t += "</tpAmb><verAplic>";
  t += EscaparMarcacaoXML(p.verAplic);
  t += "</verAplic><chMDFe>";
  t += EscaparMarcacaoXML(p.chMDFe);
  t += "</chMDFe><dhRecbto>";
  t += DataHoraUTC(p.dhRecbto, p.FusoRecbto);
  t += "</dhRecbto><nProt>";
  t += EscaparMarcacaoXML(p.nProt);
  t += "</nProt><digVal>";
  t += EscaparMarcacaoXML(p.digVal);
  t += "</digVal><cStat>";
  t += std::to_string(p.cStat);
  t += "</cStat><xMotivo>";
  t += EscaparMarcacaoXML(p.xMotivo);
  t += "</xMotivo></infProt></protMDFe>";
  return t;
}

}  // namespace vk
