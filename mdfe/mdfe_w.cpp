/*
 * Renders an MDF-e model as layout-1.00 XML through the TGerador engine; a model marked as layout
 * 3.00 is passed on to GerarXml300 at once. GerarXml first computes the access key and writes the
 * derived ID, check digit and numeric code back into the model. It then opens the outer groups and
 * calls the group writers in the order the document needs, from ide to infAdic, each reading MDFe
 * and Opcoes and appending to Gerador.ArquivoFormatoXML. Problems found along the way become
 * alerts in Gerador.ListaDeAlertas rather than exceptions, except for fields that must parse as
 * integers. The signature and protocol are appended last as ready-made text.
 */
#include "mdfe/mdfe_w.h"

#include <charconv>
#include <fstream>

#include "core/codepage.h"
#include "core/errors.h"
#include "mdfe/utils.h"

namespace vk {
namespace {

// Used as the default namespace of both the MDFe root and the mdfeProc wrapper.
constexpr const char* kNamespace = "http://www.portalfiscal.inf.br/mdfe";
// Passed as the country argument of every CNPJ and CNPJ/CPF field this writer emits.
constexpr int kBrasil = 1058;
constexpr const char* kDescUF = "Código do UF (Unidade da Federação)";
constexpr const char* kDescRNTRC = "Registro Nacional de Transportadores Rodoviários de Carga";
constexpr const char* kDescChave = "Chave de acesso das NF-e referenciadas";

// Trims bytes up to and including space (controls, blanks) from both ends, then demands that
// from_chars consume the whole remainder. " 58\n" gives 58, while "5a", "+5", an empty or
// all-blank string and an out-of-range value all throw. The message quotes the untrimmed input.
int ConverterNumero(const std::string& s) {
  std::string_view t = s;
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
  // Zero-initialised so the value is defined even on the throw paths.
  int r = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
  // The empty check must stay: from_chars on an empty range reports an error, but the message
  // relies on it being caught here.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size())
    throw EVKException("\"" + s + "\" não é um número inteiro válido");
  return r;
}

// Tells real UTF-8 from 8-bit text. The loop relies on DecodeUtf8 advancing i past each decoded
// sequence.
bool Utf8Valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t antes = i;
    // A 0xFFFD result counts as invalid only when the bytes are not themselves the UTF-8 encoding
    // of U+FFFD (EF BF BD). A genuine replacement character in the input does not make the text
    // look like code-page text.
    if (DecodeUtf8(s, i) == 0xFFFD && s.substr(antes, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

}  // namespace

// Escapes only &, < and >, which is enough for text between tags, as GerarProtocolo uses it.
// Quotes pass through unchanged, so the result must not be put inside an attribute. "A&B<1>"
// becomes "A&amp;B&lt;1&gt;".
std::string EscaparMarcacaoXML(std::string_view s) {
  std::string r;
  // Reserves the input size as a lower bound; each escape only lengthens the string.
  r.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default: r.push_back(c);
    }
  }
  return r;
}

// The model is held by reference, so the writer must not outlive the TMDFe it was built for.
TMDFeW::TMDFeW(TMDFe& AOwner) : MDFe(AOwner) {
  // Alerts name the groups below infMDFe only: the declaration, the root and infMDFe are left out.
  Gerador.IgnorarTagNivel = "|?xml|MDFe xmlns|infMDFe Id|";
}

// Raises the alert only when the count exceeds the maximum; reaching it is allowed. With maximo
// 50, a count of 51 adds one alert whose text ends in "50". The groups have already been written
// by then, so the alert does not stop the output.
void TMDFeW::AlertaOcorrencias(std::size_t quantidade, std::size_t maximo, const char* ID, const char* TAG,
                               const char* Descricao) {
  if (quantidade > maximo)
    Gerador.wAlerta(ID, TAG, Descricao, std::string(ERR_MSG_MAIOR_MAXIMO) + std::to_string(maximo));
}

// Writes into the model before rendering, so a failed or alerted run still leaves ID, cDV and cMDF
// changed.
bool TMDFeW::GerarXml() {
  if (MDFe.Versao == vl300) return GerarXml300();
  Tide& ide = MDFe.Ide;
  // Both conversions may throw EVKException before anything is written or cleared.
  const int modelo = ConverterNumero(ide.modelo);
  const int tpEmis = ConverterNumero(TpEmisToStr(ide.tpEmis));
  std::string chave;
  // GerarChave receives the UF, numeric code, model, series, number, emission type, date and
  // emitter CNPJ; on failure the document is cleared and false is returned.
  if (!GerarChave(chave, ide.cUF, ide.cMDF, modelo, ide.serie, ide.nMDF, tpEmis, ide.dhEmi, MDFe.emit.CNPJ)) {
    Gerador.wAlerta("#001", "infMDFe", "Chave da NFe", "Erro ao gerar a chave da NFe!");
    Gerador.LimparDocumento();
    return false;
  }
  // Only the first "NFe" in the generated key becomes "MDFe". The ID attribute therefore carries
  // the MDFe prefix, while the digits stay those GerarChave computed.
  const std::size_t p = chave.find("NFe");
  if (p != std::string::npos) chave.replace(p, 3, "MDFe");
  MDFe.infMDFe.ID = chave;
  // cDV and cMDF are read back from the key, so the model agrees with the key, even if GerarChave
  // adjusted the numeric code.
  ide.cDV = RetornarDigito(chave);
  ide.cMDF = RetornarCodigoNumerico(chave, 2);

  // Clears any output from a previous run on the same engine before writing.
  Gerador.LimparDocumento();
  Gerador.ArquivoFormatoXML.reserve(4096);
  Gerador.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
  // A non-empty nProt alone decides that the document is wrapped in mdfeProc with a protocol.
  const bool processado = !MDFe.procMDFe.nProt.empty();
  if (processado) Gerador.wGrupo(std::string("mdfeProc versao=\"1.00\" xmlns=\"") + kNamespace + "\"");
  Gerador.wGrupo(std::string("MDFe xmlns=\"") + kNamespace + "\"");
  Gerador.wGrupo("infMDFe Id=\"" + MDFe.infMDFe.ID + "\" versao=\"1.00\"");
  // This order is the element order of infMDFe and must not change.
  GerarIde();
  GerarEmit();
  GerarInfModal();
  GerarInfDoc();
  GerarTot();
  GerarLacres();
  GerarAutXML();
  GerarInfAdic();
  // infMDFe is closed before the signature, because the signature is a sibling of infMDFe inside
  // MDFe.
  Gerador.wGrupo("/infMDFe");
  GerarAssinatura();
  Gerador.wGrupo("/MDFe");
  // The protocol follows the closed MDFe, inside mdfeProc.
  if (processado) {
    GerarProtocolo();
    Gerador.wGrupo("/mdfeProc");
  }
  // Counts every alert, including the range and validation alerts from the group writers, so true
  // means a clean run.
  return Gerador.ListaDeAlertas.empty();
}

void TMDFeW::GerarIde() {
  TGerador& g = Gerador;
  const Tide& ide = MDFe.Ide;
  // A validation alert is raised after its field is written; the field is still emitted with the
  // value from the model.
  g.wGrupo("ide", "#004");
  g.wCampo(tcInt, "#005", "cUF", 2, 2, 1, ide.cUF, "Código do UF (Unidade da Federação)");
  if (!ValidarCodigoUF(ide.cUF)) g.wAlerta("#005", "cUF", "Código do UF (Unidade da Federação)", ERR_MSG_INVALIDO);
  g.wCampo(tcStr, "#006", "tpAmb", 1, 1, 1, TpAmbToStr(ide.tpAmb), "Identificação do Ambiente");
  g.wCampo(tcStr, "#007", "tpEmit", 1, 1, 1, TpEmitenteToStr(ide.tpEmit), "Tipo do Emitente");
  g.wCampo(tcInt, "#008", "mod", 2, 2, 1, ide.modelo, "Modelo");
  g.wCampo(tcInt, "#009", "serie", 1, 3, 1, ide.serie, "Série do Documento Fiscal");
  g.wCampo(tcInt, "#010", "nMDF", 1, 9, 1, ide.nMDF, "Número do Manifesto");
  // cMDF is taken from the ID written by GerarXml, not from ide.cMDF, and padded to eight digits:
  // 1234 gives "00001234".
  g.wCampo(tcStr, "#011", "cMDF", 8, 8, 1, pcnAuxiliar::IntToStrZero(RetornarCodigoNumerico(MDFe.infMDFe.ID, 2), 8),
           "Código numérico que compõe a Chave de Acesso");
  g.wCampo(tcInt, "#012", "cDV", 1, 1, 1, ide.cDV, "Digito Verificador");
  g.wCampo(tcStr, "#013", "modal", 2, 2, 1, ModalToStr(ide.modal), "Tipo de Modal");
  g.wCampo(tcDatHor, "#014", "dhEmi", 19, 19, 1, ide.dhEmi, "Data de emissão");
  g.wCampo(tcStr, "#015", "tpEmis", 1, 1, 1, TpEmisToStr(ide.tpEmis), "Forma de Emissão da NF-e");
  g.wCampo(tcStr, "#016", "procEmi", 1, 1, 1, procEmiToStr(ide.procEmi), "Processo de emissão da NF-e");
  g.wCampo(tcStr, "#017", "verProc", 1, 20, 1, ide.verProc, "Versão do Processo de emissão da NF-e");
  g.wCampo(tcStr, "#018", "UFIni", 2, 2, 1, ide.UFIni, "Sigla da UF");
  if (!ValidarUF(ide.UFIni)) g.wAlerta("#018", "UFIni", "Sigla da UF", ERR_MSG_INVALIDO);
  g.wCampo(tcStr, "#019", "UFFim", 2, 2, 1, ide.UFFim, "Sigla da UF");
  if (!ValidarUF(ide.UFFim)) g.wAlerta("#019", "UFFim", "Sigla da UF", ERR_MSG_INVALIDO);
  for (const auto& m : ide.infMunCarrega) {
    g.wGrupo("infMunCarrega", "#020");
    g.wCampo(tcInt, "#021", "cMunCarrega", 7, 7, 1, m.cMunCarrega, "Código do Município de Carregamento");
    g.wCampo(tcStr, "#022", "xMunCarrega", 1, 60, 1, m.xMunCarrega, "Nome do Município de Carregamento");
    g.wGrupo("/infMunCarrega");
  }
  // At most 50 loading municipalities and 25 route UFs; the count alerts follow the loops, so
  // excess items are still written.
  AlertaOcorrencias(ide.infMunCarrega.Count(), 50, "#020", "infMunCarrega");
  for (const auto& p : ide.infPercurso) {
    g.wGrupo("infPercurso", "#023");
    g.wCampo(tcStr, "#024", "UFPer", 2, 2, 1, p.UFPer, "Sigla da UF do percurso do veículo");
    g.wGrupo("/infPercurso");
  }
  AlertaOcorrencias(ide.infPercurso.Count(), 25, "#023", "infPercurso");
  g.wGrupo("/ide");
}

void TMDFeW::GerarEmit() {
  TGerador& g = Gerador;
  const Temit& emit = MDFe.emit;
  g.wGrupo("emit", "#025");
  g.wCampoCNPJ("#026", emit.CNPJ, kBrasil, true);
  // The written IE keeps only digits, but validation receives the raw value together with the
  // address UF, and only when ValidarInscricoes is set.
  g.wCampo(tcStr, "#027", "IE", 2, 14, 1, SomenteNumeros(emit.IE), "Inscrição Estadual");
  if (Opcoes.ValidarInscricoes && !ValidarIE(emit.IE, emit.enderEmit.UF))
    g.wAlerta("#027", "IE", "Inscrição Estadual", ERR_MSG_INVALIDO);
  g.wCampo(tcStr, "#028", "xNome", 1, 60, 1, emit.xNome, "Razão Social ou Nome");
  g.wCampo(tcStr, "#029", "xFant", 1, 60, 0, emit.xFant, "Nome de Fantasia");
  GerarEnderEmit();
  g.wGrupo("/emit");
}

// Returns xMun unchanged when normalisation is off or the code is 9999999; otherwise looks the
// code up in a per-UF text file.
std::string TMDFeW::NomeMunicipio(int cMun, const std::string& xMun, const std::string& UF) const {
  if (!Opcoes.NormatizarMunicipios || cMun == 9999999) return xMun;
  // The folder is prefixed with no separator added, so PathArquivoMunicipios must end in one. With
  // "mun/" and a UF whose code is 35, the file is mun/MunIBGE-UF35.txt.
  const std::string arquivo =
      Opcoes.PathArquivoMunicipios + "MunIBGE-UF" + std::to_string(UFparaCodigo(UF)) + ".txt";
  std::ifstream f(arquivo);
  // A missing or unreadable file falls back to the model's own name rather than failing.
  if (!f) return xMun;
  const std::string codigo = std::to_string(cMun);
  for (std::string linha; std::getline(f, linha);) {
    // The first line holding the code's digits anywhere wins. The code is cut out and the rest,
    // trimmed, is the name.
    const std::size_t p = linha.find(codigo);
    if (p == std::string::npos) continue;
    linha.erase(p, codigo.size());
    std::string_view nome = linha;
    while (!nome.empty() && static_cast<unsigned char>(nome.front()) <= ' ') nome.remove_prefix(1);
    while (!nome.empty() && static_cast<unsigned char>(nome.back()) <= ' ') nome.remove_suffix(1);
    // A line that holds only the code keeps the model's name.
    if (nome.empty()) return xMun;
    // The municipality files come from Windows in its 8-bit code page ("SÃO PAULO" as one byte per
    // letter); inside, text is UTF-8.
    return Utf8Valido(nome) ? std::string(nome) : Cp1252ToUtf8(nome);
  }
  return xMun;
}

void TMDFeW::GerarEnderEmit() {
  TGerador& g = Gerador;
  const TenderEmit& e = MDFe.emit.enderEmit;
  g.wGrupo("enderEmit", "#030");
  g.wCampo(tcStr, "#031", "xLgr", 1, 60, 1, e.xLgr, "Logradouro");
  // The number passes through ExecutarAjusteTagNro, which receives the AjustarTagNro option.
  g.wCampo(tcStr, "#032", "nro", 1, 60, 1, ExecutarAjusteTagNro(Opcoes.AjustarTagNro, e.nro), "Número");
  g.wCampo(tcStr, "#033", "xCpl", 1, 60, 0, e.xCpl, "Complemento (Endereço)");
  g.wCampo(tcStr, "#034", "xBairro", 1, 60, 1, e.xBairro, "Bairro");
  g.wCampo(tcInt, "#035", "cMun", 7, 7, 1, e.cMun, "Código do Município");
  if (!ValidarMunicipio(e.cMun)) g.wAlerta("#035", "cMun", "Código do Município", ERR_MSG_INVALIDO);
  // The written name may come from the municipality file instead of e.xMun; see NomeMunicipio.
  g.wCampo(tcStr, "#036", "xMun", 1, 60, 1, NomeMunicipio(e.cMun, e.xMun, e.UF), "Nome do Município");
  g.wCampo(tcInt, "#037", "CEP", 8, 8, 0, e.CEP, "CEP");
  g.wCampo(tcStr, "#038", "UF", 2, 2, 1, e.UF, "Sigla da UF");
  if (!ValidarUF(e.UF)) g.wAlerta("#038", "UF", "Sigla da UF", ERR_MSG_INVALIDO);
  // Only the digits of the phone are written, and they must number 7 to 12.
  g.wCampo(tcStr, "#039", "fone", 7, 12, 0, SomenteNumeros(e.fone), "Telefone");
  g.wCampo(tcStr, "#040", "email", 1, 60, 0, e.email, "Endereço de Email");
  g.wGrupo("/enderEmit");
}

void TMDFeW::GerarInfModal() {
  // The modal's text code must be an integer, or this throws. Codes outside 1..4 omit infModal
  // entirely, with no alert.
  const int codigo = ConverterNumero(ModalToStr(MDFe.Ide.modal));
  if (codigo < 1 || codigo > 4) return;
  Gerador.wGrupo("infModal versaoModal=\"1.00\"", "#041");
  switch (MDFe.Ide.modal) {
    case moRodoviario: GerarRodo(); break;
    case moAereo: GerarAereo(); break;
    case moAquaviario: GerarAquav(); break;
    case moFerroviario: GerarFerrov(); break;
  }
  Gerador.wGrupo("/infModal");
}

// Writes the owner of a tractor (reboque false) or a trailer (reboque true); the flag only selects
// the field IDs.
void TMDFeW::GerarProp(const Tprop& prop, bool reboque) {
  TGerador& g = Gerador;
  // An owner with no CNPJ/CPF, RNTRC or name is left out, even if IE, UF or tpProp are set.
  if (prop.CNPJCPF.empty() && prop.RNTRC.empty() && prop.xNome.empty()) return;
  g.wGrupo("prop", reboque ? "#30" : "#32");
  // The plain 1.00 variant writes the owner's RNTRC only.
  if (VersaoDF == ve100) {
    g.wCampo(tcStr, "#35", "RNTRC", 8, 8, 1, SomenteNumeros(prop.RNTRC), kDescRNTRC);
    g.wGrupo("/prop");
    return;
  }
  g.wCampoCNPJCPF(reboque ? "#31" : "#11", reboque ? "#32" : "#12", prop.CNPJCPF, kBrasil);
  g.wCampo(tcStr, reboque ? "#33" : "#13", "RNTRC", 8, 8, 1, SomenteNumeros(prop.RNTRC), kDescRNTRC);
  g.wCampo(tcStr, reboque ? "#34" : "#14", "xNome", 1, 60, 1, prop.xNome, "Razão Social ou Nome");
  const char* idIE = reboque ? "#35" : "#15";
  // IE and UF form one optional sequence of the schema: an owner without IE gets neither.
  if (!prop.IE.empty()) {
    // "ISENTO" is written verbatim with a minimum length of 0; any other IE is reduced to digits.
    if (prop.IE == "ISENTO")
      g.wCampo(tcStr, idIE, "IE", 0, 14, 1, prop.IE, "Inscrição Estadual");
    else
      g.wCampo(tcStr, idIE, "IE", 2, 14, 1, SomenteNumeros(prop.IE), "Inscrição Estadual");
    if (Opcoes.ValidarInscricoes && !ValidarIE(prop.IE, prop.UF))
      g.wAlerta(idIE, "IE", "Inscrição Estadual", ERR_MSG_INVALIDO);
    const char* idUF = reboque ? "#36" : "#16";
    g.wCampo(tcStr, idUF, "UF", 2, 2, 1, prop.UF, kDescUF);
    if (!ValidarUF(prop.UF)) g.wAlerta(idUF, "UF", "Sigla da UF", ERR_MSG_INVALIDO);
  }
  g.wCampo(tcStr, reboque ? "#37" : "#17", "tpProp", 1, 1, 1, TpPropToStr(prop.tpProp), "Tipo de Proprietário");
  g.wGrupo("/prop");
}

void TMDFeW::GerarRodo() {
  TGerador& g = Gerador;
  const Trodo& rodo = MDFe.rodo;
  // Only the ve100a variant adds rodado, body type and UF to vehicles.
  const bool completo = VersaoDF == ve100a;
  g.wGrupo("rodo", "#01");
  // The RNTRC keeps only digits and is optional here, unlike the owner's.
  g.wCampo(tcStr, "#02", "RNTRC", 8, 8, 0, SomenteNumeros(rodo.RNTRC), kDescRNTRC);
  g.wCampo(tcStr, "#03", "CIOT", 12, 12, 0, rodo.CIOT, "Código Identificador da Operação de Transporte");

  const TveicTracao& v = rodo.veicTracao;
  g.wGrupo("veicTracao", "#04");
  g.wCampo(tcStr, "#05", "cInt", 1, 10, 0, v.cInt, "Código interno do veículo");
  g.wCampo(tcStr, "#06", "placa", 1, 7, 1, v.placa, "Placa do Veículo");
  g.wCampo(tcInt, "#07", "tara", 1, 6, 1, v.tara, "Tara em KG");
  g.wCampo(tcInt, "#08", "capKG", 1, 6, 1, v.capKG, "Capacidade em KG");
  g.wCampo(tcInt, "#09", "capM3", 1, 3, 1, v.capM3, "Capacidade em m3");
  GerarProp(v.prop, false);
  for (const auto& c : v.condutor) {
    g.wGrupo("condutor", "#18");
    g.wCampo(tcStr, "#19", "xNome", 1, 60, 1, c.xNome, "Razão Social ou Nome");
    g.wCampo(tcStr, "#20", "CPF", 11, 11, 1, c.CPF, "CPF");
    g.wGrupo("/condutor");
  }
  // At most 10 drivers, 3 trailers and 990 toll devices; each alert follows its loop.
  AlertaOcorrencias(v.condutor.Count(), 10, "#18", "condutor");
  if (completo) {
    g.wCampo(tcStr, "#21", "tpRod", 2, 2, 1, TpRodadoToStr(v.tpRod));
    g.wCampo(tcStr, "#22", "tpCar", 2, 2, 1, TpCarroceriaToStr(v.tpCar));
    g.wCampo(tcStr, "#23", "UF", 2, 2, 1, v.UF, kDescUF);
  }
  g.wGrupo("/veicTracao");

  for (const auto& r : rodo.veicReboque) {
    g.wGrupo("veicReboque", "#24");
    g.wCampo(tcStr, "#25", "cInt", 1, 10, 0, r.cInt, "Código interno do veículo");
    g.wCampo(tcStr, "#26", "placa", 1, 7, 1, r.placa, "Placa do Veículo");
    g.wCampo(tcInt, "#27", "tara", 1, 6, 1, r.tara, "Tara em KG");
    g.wCampo(tcInt, "#28", "capKG", 1, 6, 1, r.capKG, "Capacidade em KG");
    g.wCampo(tcInt, "#29", "capM3", 1, 3, 1, r.capM3, "Capacidade em m3");
    GerarProp(r.prop, true);
    if (completo) {
      g.wCampo(tcStr, "#38", "tpCar", 2, 2, 1, TpCarroceriaToStr(r.tpCar));
      g.wCampo(tcStr, "#39", "UF", 2, 2, 1, r.UF, kDescUF);
    }
    g.wGrupo("/veicReboque");
  }
  AlertaOcorrencias(rodo.veicReboque.Count(), 3, "#24", "veicReboque");

  // valePed is written only when it has at least one device.
  if (rodo.valePed.disp.Count() > 0) {
    g.wGrupo("valePed", "#23");
    for (const auto& d : rodo.valePed.disp) {
      g.wGrupo("disp", "#24");
      g.wCampo(tcStr, "#25", "CNPJForn", 14, 14, 1, d.CNPJForn, "CNPJ da empresa fornecedora do Vale-Pedágio");
      g.wCampo(tcStr, "#26", "CNPJPg", 14, 14, 0, d.CNPJPg, "CNPJ do responsável pelo pagamento do Vale-Pedágio");
      g.wCampo(tcStr, "#27", "nCompra", 1, 20, 1, d.nCompra, "Número do comprovante de compra");
      g.wGrupo("/disp");
    }
    AlertaOcorrencias(rodo.valePed.disp.Count(), 990, "#24", "disp");
    g.wGrupo("/valePed");
  }
  g.wGrupo("/rodo");
}

// Writes the air modal fields in fixed order; dVoo is optional.
void TMDFeW::GerarAereo() {
  TGerador& g = Gerador;
  const Taereo& a = MDFe.aereo;
  g.wGrupo("aereo", "#01");
  g.wCampo(tcInt, "#02", "nac", 1, 4, 1, a.nac, "Marca da Nacionalidade da Aeronave");
  g.wCampo(tcInt, "#03", "matr", 1, 6, 1, a.matr, "Marca da Matricula da Aeronave");
  g.wCampo(tcStr, "#04", "nVoo", 5, 9, 1, a.nVoo, "Número do Vôo");
  g.wCampo(tcStr, "#05", "cAerEmb", 3, 4, 1, a.cAerEmb, "Aeródromo de Embarque");
  g.wCampo(tcStr, "#06", "cAerDes", 3, 4, 1, a.cAerDes, "Aeródromo de Destino");
  g.wCampo(tcDat, "#07", "dVoo", 10, 10, 0, a.dVoo, "Data do Vôo");
  g.wGrupo("/aereo");
}

// Writes the waterway modal. Loading and unloading terminals are limited to 5 each and convoy
// vessels to 30.
void TMDFeW::GerarAquav() {
  TGerador& g = Gerador;
  const Taquav& a = MDFe.aquav;
  g.wGrupo("aquav", "#01");
  g.wCampo(tcStr, "#02", "CNPJAgeNav", 14, 14, 1, a.CNPJAgeNav, "CNPJ da Agência de Navegação");
  g.wCampo(tcStr, "#03", "tpEmb", 2, 2, 1, a.tpEmb, "Tipo de Embarcação");
  g.wCampo(tcStr, "#04", "cEmbar", 1, 10, 1, a.cEmbar, "Código da Embarcação");
  g.wCampo(tcStr, "#05", "nViag", 1, 10, 1, a.nViagem, "Número da Viagem");
  g.wCampo(tcStr, "#06", "cPrtEmb", 1, 5, 1, a.cPrtEmb, "Código do Porto de Embarque");
  g.wCampo(tcStr, "#07", "cPrtDest", 1, 5, 1, a.cPrtDest, "Código do Porto de Destino");
  for (const auto& t : a.infTermCarreg) {
    g.wGrupo("infTermCarreg", "#08");
    g.wCampo(tcStr, "#09", "cTermCarreg", 1, 8, 1, t.cTermCarreg, "Código do Terminal de Carregamento");
    g.wGrupo("/infTermCarreg");
  }
  AlertaOcorrencias(a.infTermCarreg.Count(), 5, "#08", "infTermCarreg");
  for (const auto& t : a.infTermDescarreg) {
    g.wGrupo("infTermDescarreg", "#10");
    g.wCampo(tcStr, "#11", "cTermDescarreg", 1, 8, 1, t.cTermDescarreg, "Código do Terminal de Descarregamento");
    g.wGrupo("/infTermDescarreg");
  }
  AlertaOcorrencias(a.infTermDescarreg.Count(), 5, "#10", "infTermDescarreg");
  for (const auto& e : a.infEmbComb) {
    g.wGrupo("infEmbComb", "#12");
    g.wCampo(tcStr, "#13", "cEmbComb", 1, 10, 1, e.cEmbComb, "Código da Embarcação do comboio");
    g.wGrupo("/infEmbComb");
  }
  AlertaOcorrencias(a.infEmbComb.Count(), 30, "#12", "infEmbComb");
  g.wGrupo("/aquav");
}

// Writes one trem group and then each wagon; the wagon count limit is 990.
void TMDFeW::GerarFerrov() {
  TGerador& g = Gerador;
  const Tferrov& f = MDFe.ferrov;
  g.wGrupo("ferrov", "#01");
  g.wGrupo("trem", "#02");
  g.wCampo(tcStr, "#03", "xPref", 1, 10, 1, f.xPref, "Prefixo do Trem");
  g.wCampo(tcDatHor, "#04", "dhTrem", 19, 19, 0, f.dhTrem, "Data e Hora de liberação do Trem na origem");
  g.wCampo(tcStr, "#05", "xOri", 1, 3, 1, f.xOri, "Origem do Trem");
  g.wCampo(tcStr, "#06", "xDest", 1, 3, 1, f.xDest, "Destino do Trem");
  g.wCampo(tcInt, "#07", "qVag", 1, 3, 1, f.qVag, "Quantidade de vagões carregados");
  g.wGrupo("/trem");
  for (const auto& v : f.vag) {
    g.wGrupo("vag", "#08");
    g.wCampo(tcStr, "#09", "serie", 3, 3, 1, v.serie, "Número de série");
    g.wCampo(tcInt, "#10", "nVag", 1, 8, 1, v.nVag, "Número de Identificação do vagão");
    g.wCampo(tcInt, "#11", "nSeq", 1, 3, 0, v.nSeq, "Sequência do vagão na composição");
    g.wCampo(tcDe3, "#12", "TU", 1, 7, 1, v.TU, "Tonelada Útil");
    g.wGrupo("/vag");
  }
  AlertaOcorrencias(f.vag.Count(), 990, "#08", "vag");
  g.wGrupo("/ferrov");
}

// Works for any collection whose items expose tpUnidTransp, idUnidTransp, lacUnidTransp,
// infUnidCarga and qtdRat. The CT-e, CT, NF-e, NF and MDF-e items of GerarInfDoc share it. qtdRat
// of each level is written after its nested groups. This method checks no occurrence limits.
template <class C>
void TMDFeW::GerarUnidTransp(const C& unidades) {
  TGerador& g = Gerador;
  for (const auto& u : unidades) {
    g.wGrupo("infUnidTransp", "#051");
    g.wCampo(tcStr, "#052", "tpUnidTransp", 1, 1, 1, UnidTranspToStr(u.tpUnidTransp), "***");
    g.wCampo(tcStr, "#053", "idUnidTransp", 1, 20, 1, u.idUnidTransp, "***");
    for (const auto& l : u.lacUnidTransp) {
      g.wGrupo("lacUnidTransp", "#054");
      g.wCampo(tcStr, "#055", "nLacre", 1, 20, 1, l.nLacre, "Número dos Lacres");
      g.wGrupo("/lacUnidTransp");
    }
    for (const auto& c : u.infUnidCarga) {
      g.wGrupo("infUnidCarga", "#056");
      g.wCampo(tcStr, "#057", "tpUnidCarga", 1, 1, 1, UnidCargaToStr(c.tpUnidCarga), "***");
      g.wCampo(tcStr, "#058", "idUnidCarga", 1, 20, 1, c.idUnidCarga, "***");
      for (const auto& l : c.lacUnidCarga) {
        g.wGrupo("lacUnidCarga", "#059");
        g.wCampo(tcStr, "#060", "nLacre", 1, 20, 1, l.nLacre, "Número dos Lacres");
        g.wGrupo("/lacUnidCarga");
      }
      g.wCampo(tcDe2, "#061", "qtdRat", 1, 5, 0, c.qtdRat, "***");
      g.wGrupo("/infUnidCarga");
    }
    g.wCampo(tcDe2, "#062", "qtdRat", 1, 5, 0, u.qtdRat, "***");
    g.wGrupo("/infUnidTransp");
  }
}

void TMDFeW::GerarInfDoc() {
  TGerador& g = Gerador;
  // The emitter type decides the documents: a carrier lists CT-e and CT, an own-cargo carrier
  // lists NF-e and NF, and any other type lists neither.
  const bool transportadora = MDFe.Ide.tpEmit == teTransportadora;
  const bool cargaPropria = MDFe.Ide.tpEmit == teTranspCargaPropria;
  g.wGrupo("infDoc", "#040");
  for (const auto& m : MDFe.infDoc.infMunDescarga) {
    g.wGrupo("infMunDescarga", "#045");
    g.wCampo(tcInt, "#046", "cMunDescarga", 7, 7, 1, m.cMunDescarga, "Código do Município");
    if (!ValidarMunicipio(m.cMunDescarga))
      g.wAlerta("#045", "cMunDescarga", "Código do Município", ERR_MSG_INVALIDO);
    g.wCampo(tcStr, "#046", "xMunDescarga", 1, 60, 1, m.xMunDescarga, "Nome do Município");

    if (transportadora) {
      for (const auto& d : m.infCTe) {
        g.wGrupo("infCTe", "#048");
        // Keys keep only their digits. Validation is skipped for an empty key, which is still
        // written as a mandatory field.
        const std::string ch = SomenteNumeros(d.chCTe);
        g.wCampo(tcEsp, "#049", "chCTe", 44, 44, 1, ch, kDescChave);
        // ValidarChave receives the key prefixed with "NFe", the same form for every document type
        // here.
        if (!ch.empty() && !ValidarChave("NFe" + ch)) g.wAlerta("#049", "chCTe", kDescChave, ERR_MSG_INVALIDO);
        g.wCampo(tcStr, "#050", "SegCodBarra", 44, 44, 0, d.SegCodBarra, "Segundo código de barras");
        GerarUnidTransp(d.infUnidTransp);
        g.wGrupo("/infCTe");
      }
      // Each document list is limited to 2000 per unloading municipality, and municipalities to
      // 100.
      AlertaOcorrencias(m.infCTe.Count(), 2000, "#048", "infCTe");
      for (const auto& d : m.infCT) {
        g.wGrupo("infCT", "#051");
        g.wCampo(tcStr, "#052", "nCT", 1, 20, 1, d.nCT, "Número do CT");
        g.wCampo(tcInt, "#053", "serie", 1, 3, 1, d.serie, "Série do Documento Fiscal");
        g.wCampo(tcInt, "#054", "subser", 1, 2, 1, d.subser, "Subsérie do CT");
        g.wCampo(tcDat, "#055", "dEmi", 10, 10, 1, d.dEmi, "Data de emissão");
        g.wCampo(tcDe2, "#056", "vCarga", 1, 15, 1, d.vCarga, "Valor do documento");
        GerarUnidTransp(d.infUnidTransp);
        g.wGrupo("/infCT");
      }
      AlertaOcorrencias(m.infCT.Count(), 2000, "#051", "infCT");
    }
    if (cargaPropria) {
      for (const auto& d : m.infNFe) {
        g.wGrupo("infNFe", "#057");
        const std::string ch = SomenteNumeros(d.chNFe);
        g.wCampo(tcEsp, "#058", "chNFe", 44, 44, 1, ch, kDescChave);
        if (!ch.empty() && !ValidarChave("NFe" + ch)) g.wAlerta("#058", "chNFe", kDescChave, ERR_MSG_INVALIDO);
        g.wCampo(tcStr, "#059", "SegCodBarra", 44, 44, 0, d.SegCodBarra, "Segundo código de barras");
        GerarUnidTransp(d.infUnidTransp);
        g.wGrupo("/infNFe");
      }
      AlertaOcorrencias(m.infNFe.Count(), 2000, "#057", "infNFe");
      for (const auto& d : m.infNF) {
        g.wGrupo("infNF", "#060");
        g.wCampoCNPJ("#061", d.CNPJ, kBrasil, true);
        g.wCampo(tcStr, "#062", "UF", 2, 2, 1, d.UF, "Sigla da UF");
        // The NF number is an integer in the model but is written as text.
        g.wCampo(tcStr, "#063", "nNF", 1, 20, 1, std::to_string(d.nNF), "Número do Documento Fiscal");
        g.wCampo(tcInt, "#064", "serie", 1, 3, 1, d.serie, "Série do Documento Fiscal");
        g.wCampo(tcDat, "#065", "dEmi", 10, 10, 1, d.dEmi, "Data de emissão");
        g.wCampo(tcDe2, "#066", "vNF", 1, 15, 1, d.vNF, "Valor do documento");
        g.wCampo(tcInt, "#067", "PIN", 2, 9, 0, d.PIN, "PIN SUFRAMA");
        GerarUnidTransp(d.infUnidTransp);
        g.wGrupo("/infNF");
      }
      AlertaOcorrencias(m.infNF.Count(), 2000, "#060", "infNF");
    }
    // The waterway modal adds transported MDF-e keys, whatever the emitter type.
    if (MDFe.Ide.modal == moAquaviario) {
      for (const auto& d : m.infMDFeTransp) {
        g.wGrupo("infMDFeTransp", "#057");
        const std::string ch = SomenteNumeros(d.chMDFe);
        g.wCampo(tcEsp, "#058", "chMDFe", 44, 44, 1, ch, kDescChave);
        if (!ch.empty() && !ValidarChave("NFe" + ch)) g.wAlerta("#058", "chMDFe", kDescChave, ERR_MSG_INVALIDO);
        GerarUnidTransp(d.infUnidTransp);
        g.wGrupo("/infMDFeTransp");
      }
      AlertaOcorrencias(m.infMDFeTransp.Count(), 2000, "#057", "infMDFeTransp");
    }
    g.wGrupo("/infMunDescarga");
  }
  AlertaOcorrencias(MDFe.infDoc.infMunDescarga.Count(), 100, "#045", "infMunDescarga");
  g.wGrupo("/infDoc");
}

// The totals are written as stored in the model; nothing here counts or sums infDoc to check them.
void TMDFeW::GerarTot() {
  TGerador& g = Gerador;
  const Ttot& t = MDFe.tot;
  g.wGrupo("tot", "#068");
  g.wCampo(tcInt, "#069", "qCTe", 1, 4, 0, t.qCTe, "Quantidade total de CTe relacionados no Manifesto");
  g.wCampo(tcInt, "#070", "qCT", 1, 4, 0, t.qCT, "Quantidade total de CT relacionados no Manifesto");
  g.wCampo(tcInt, "#071", "qNFe", 1, 4, 0, t.qNFe, "Quantidade total de NFe relacionados no Manifesto");
  g.wCampo(tcInt, "#072", "qNF", 1, 4, 0, t.qNF, "Quantidade total de NF relacionados no Manifesto");
  g.wCampo(tcInt, "#072", "qMDFe", 1, 4, 0, t.qMDFe);
  g.wCampo(tcDe2, "#073", "vCarga", 1, 15, 1, t.vCarga, "Valor do documento");
  g.wCampo(tcStr, "#074", "cUnid", 2, 2, 1, UnidMedToStr(t.cUnid), "Código da unidade de medida");
  g.wCampo(tcDe4, "#075", "qCarga", 1, 15, 1, t.qCarga, "Peso Bruto Total da Carga / Mercadoria Transportada");
  g.wGrupo("/tot");
}

// Writes no wrapper: each seal is its own lacres element, up to 990.
void TMDFeW::GerarLacres() {
  TGerador& g = Gerador;
  for (const auto& l : MDFe.lacres) {
    g.wGrupo("lacres", "#076");
    g.wCampo(tcStr, "#077", "nLacre", 1, 60, 1, l.nLacre, "Número dos Lacres");
    g.wGrupo("/lacres");
  }
  AlertaOcorrencias(MDFe.lacres.Count(), 990, "#076", "lacres", "Grupo de lacres");
}

// Each authorised party gets one autXML group holding a CNPJ or CPF, up to 10.
void TMDFeW::GerarAutXML() {
  TGerador& g = Gerador;
  for (const auto& a : MDFe.autXML) {
    g.wGrupo("autXML", "#140");
    g.wCampoCNPJCPF("#141", "#142", a.CNPJCPF, kBrasil);
    g.wGrupo("/autXML");
  }
  AlertaOcorrencias(MDFe.autXML.Count(), 10, "#140", "autXML");
}

void TMDFeW::GerarInfAdic() {
  TGerador& g = Gerador;
  const TinfAdic& a = MDFe.infAdic;
  // infAdic is omitted when both texts are empty; otherwise each field is optional.
  if (a.infAdFisco.empty() && a.infCpl.empty()) return;
  g.wGrupo("infAdic", "#078");
  g.wCampo(tcStr, "#079", "infAdFisco", 1, 2000, 0, a.infAdFisco, "Informações adicionais de interesse do Fisco");
  g.wCampo(tcStr, "#080", "infCpl", 1, 2000, 0, a.infCpl, "Informações complementares de interesse do contribuinte");
  g.wGrupo("/infAdic");
}

// Decides from the option and the signature state whether to append a signature.
void TMDFeW::GerarAssinatura() {
  TSignature& s = MDFe.signature;
  const bool preenchida = !s.DigestValue.empty() && !s.SignatureValue.empty() && !s.X509Certificate.empty();
  // A partly filled signature is neither filled nor empty, so only taSempre writes it.
  const bool vazia = s.DigestValue.empty() && s.SignatureValue.empty() && s.X509Certificate.empty();
  bool gerar = false;
  switch (Opcoes.GerarTagAssinatura) {
    case taNunca: gerar = false; break;
    case taSomenteSeAssinada: gerar = preenchida; break;
    case taSomenteParaNaoAssinada: gerar = vazia; break;
    case taSempre: gerar = true; break;
  }
  if (!gerar) return;
  // The reference URI takes only the digits of the ID.
  s.URI = SomenteNumeros(MDFe.infMDFe.ID);
  s.SetIdentarXML(Gerador.Opcoes.IdentarXML);
  s.GerarXML();  // its alerts stay with the signature's own engine
  // The signature's finished XML is appended verbatim after infMDFe.
  Gerador.wTexto(s.Gerador.ArquivoFormatoXML);
}

// Builds protMDFe by hand as one unindented string and appends it without the field filter. The
// free-text values are escaped. tpAmb, dhRecbto and cStat come from conversions and are inserted
// as they are.
void TMDFeW::GerarProtocolo() {
  const TProcMDFe& p = MDFe.procMDFe;
  std::string t;
  t.reserve(512);
  t += "<protMDFe versao=\"1.00\"><infProt><tpAmb>";
  t += TpAmbToStr(p.tpAmb);
  t += "</tpAmb><verAplic>";
  t += EscaparMarcacaoXML(p.verAplic);
  t += "</verAplic><chMDFe>";
  t += EscaparMarcacaoXML(p.chMDFe);
  t += "</chMDFe><dhRecbto>";
  t += DataHoraISO(p.dhRecbto);
  t += "</dhRecbto><nProt>";
  t += EscaparMarcacaoXML(p.nProt);
  t += "</nProt><digVal>";
  t += EscaparMarcacaoXML(p.digVal);
  t += "</digVal><cStat>";
  t += std::to_string(p.cStat);
  t += "</cStat><xMotivo>";
  t += EscaparMarcacaoXML(p.xMotivo);
  t += "</xMotivo></infProt></protMDFe>";
  Gerador.wTexto(t);
}

}  // namespace vk
