/*
 * Implements the layout 3.00 helpers: date-times with an hour offset, modulo-11 checks of the CNPJ
 * and the access key, key assembly, the QR-code text and the mdfeProc join. The key's parts sit at
 * fixed positions: 2 digits of cUF, 4 of year and month, 14 of document, 2 of model, 3 of series,
 * 9 of number, 1 of issue type, 8 of code and then the check digit. ValidarChave300 and the
 * QR-code code therefore read parts by index. The join uses plain text search over the signed XML
 * and the answer, with no XML parser, and leaves the protocol's acceptance to the caller's rule.
 */
#include "mdfe/leiaute300.h"

#include <cstdio>
#include <random>

#include "core/errors.h"

namespace vk {
namespace {

bool Digito(char c) { return c >= '0' && c <= '9'; }
bool DigitoOuMaiuscula(char c) { return Digito(c) || (c >= 'A' && c <= 'Z'); }

// Every byte up to the space counts as blank, so tabs, CR and LF are trimmed as well; bytes above
// 0x7F are kept.
std::string_view Aparar(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Modulo 11 with weights 2..9 from the right; remainders 0 and 1 give 0.
int Modulo11(std::string_view s) {
  // Each character weighs its code minus 48, so a digit counts as its value and 'A' counts 17. For
  // example, "1" gives soma 1·2 = 2, resto 2 and digit 9, while a sum of 22 gives resto 0 and
  // digit 0.
  int soma = 0, peso = 2;
  for (std::size_t i = s.size(); i-- > 0;) {
    soma += (static_cast<unsigned char>(s[i]) - 48) * peso;
    // The weights cycle 2, 3, …, 9 and then back to 2, so the ninth character from the right again
    // weighs 2.
    peso = peso == 9 ? 2 : peso + 1;
  }
  const int resto = soma % 11;
  return resto < 2 ? 0 : 11 - resto;
}

// The text between "<nome>" (or "<nome " with attributes) and "</nome>", the tags included.
std::string_view Elemento(std::string_view texto, std::string_view nome) {
  std::size_t p = 0;
  for (;;) {
    // The name must be followed by '>' or a blank. A search for "MDFe" therefore passes over a
    // longer tag such as "<MDFeAbc" and resumes after it.
    p = texto.find(std::string("<") + std::string(nome), p);
    if (p == std::string_view::npos) return {};
    const std::size_t d = p + 1 + nome.size();
    if (d < texto.size() && (texto[d] == '>' || texto[d] == ' ')) break;
    p = d;
  }
  const std::string fecha = "</" + std::string(nome) + ">";
  // The closing tag taken is the first one after the opening, so the result runs from the opening
  // '<' to that closing '>'. It is empty when either tag is missing.
  const std::size_t f = texto.find(fecha, p);
  if (f == std::string_view::npos) return {};
  return texto.substr(p, f + fecha.size() - p);
}

std::string Conteudo(std::string_view texto, std::string_view nome) {
  // Only an opening without attributes matches. The content is trimmed, and an absent element
  // gives "".
  const std::string abre = "<" + std::string(nome) + ">";
  const std::size_t p = texto.find(abre);
  if (p == std::string_view::npos) return {};
  const std::size_t f = texto.find("</" + std::string(nome) + ">", p);
  if (f == std::string_view::npos) return {};
  return std::string(Aparar(texto.substr(p + abre.size(), f - p - abre.size())));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string UFDoFuso(std::string_view ufEmitente, int cUF) {
  // The state mapped from cUF is used only when the issuer's text fails ValidarUF.
  return ValidarUF(ufEmitente) ? std::string(ufEmitente) : CodigoParaUF(cUF);
}

TDateTime RecebimentoNaUF(TDateTime dhRecbto, int fusoHoras, std::string_view uf) {
  // A zero receipt stays zero instead of being shifted into a real date.
  if (dhRecbto.IsZero()) return {};
  // The hour offset is passed in minutes, so −3 gives −180. LocalUF then expresses the shifted
  // instant in the given state's local time.
  return LocalUF(InstanteDeslocado(dhRecbto, fusoHoras * 60), uf);
}

std::string DataHoraUTC(TDateTime dt, int fusoHoras) {
  if (dt.IsZero()) return {};
  const TDateParts p = DecodeDateTime(dt);
  char b[40];
  // The sign is printed apart from the absolute hours, so −3 gives "-03:00" and 0 gives "+00:00".
  // The minutes are always "00".
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:00", p.year, p.month, p.day, p.hour, p.minute,
                p.second, fusoHoras < 0 ? '-' : '+', fusoHoras < 0 ? -fusoHoras : fusoHoras);
  return b;
}

bool LerFusoUTC(std::string_view texto, int& fusoHoras) {
  texto = Aparar(texto);
  // The text must end in the six characters "±hh:mm", after trimming.
  if (texto.size() < 6) return false;
  const std::string_view f = texto.substr(texto.size() - 6);
  if ((f[0] != '-' && f[0] != '+') || !Digito(f[1]) || !Digito(f[2]) || f[3] != ':' || !Digito(f[4]) ||
      !Digito(f[5]))
    return false;
  // Only the hours are kept: the minute digits are checked but not used, so "+05:30" gives 5.
  const int h = (f[1] - '0') * 10 + (f[2] - '0');
  fusoHoras = f[0] == '-' ? -h : h;
  return true;
}

bool ValidarCNPJAlfanumerico(std::string_view CNPJ) {
  if (CNPJ.size() != 14) return false;
  for (std::size_t i = 0; i < 12; ++i)
    if (!DigitoOuMaiuscula(CNPJ[i])) return false;
  if (!Digito(CNPJ[12]) || !Digito(CNPJ[13])) return false;
  if (CNPJ.find_first_not_of(CNPJ[0]) == std::string_view::npos) return false;  // 00000000000000 and the like
  // The second digit is computed over 13 characters, which include the first check digit as
  // written. A wrong first digit therefore also breaks the second check.
  const int d1 = Modulo11(CNPJ.substr(0, 12));
  const int d2 = Modulo11(CNPJ.substr(0, 13));
  return CNPJ[12] - '0' == d1 && CNPJ[13] - '0' == d2;
}

int DigitoChave300(std::string_view chave43) {
  // Lowercase letters and punctuation give −1 instead of a weight.
  if (chave43.size() != 43) return -1;
  for (char c : chave43)
    if (!DigitoOuMaiuscula(c)) return -1;
  return Modulo11(chave43);
}

bool ValidarChave300(std::string_view chave) {
  if (chave.size() != 44) return false;
  for (std::size_t i = 0; i < 44; ++i) {
    // Indices 6..17 hold the first 12 characters of the issuer's document, after 2 digits of cUF
    // and 4 of year and month. Only those positions may be letters.
    const bool alfanumerico = i >= 6 && i < 18;
    if (alfanumerico ? !DigitoOuMaiuscula(chave[i]) : !Digito(chave[i])) return false;
  }
  // chave[43] is already known to be a digit, so chave[43] − '0' is its value.
  return DigitoChave300(chave.substr(0, 43)) == chave[43] - '0';
}

bool GerarChave300(std::string& chave, int cUF, TDateTime dhEmi, std::string_view documento, int modelo, int serie,
                   int nMDF, int tpEmis, int cMDF) {
  chave.clear();
  std::string doc;
  for (char c : documento)
    if (DigitoOuMaiuscula(c)) doc.push_back(c);
  // An 11-digit CPF becomes 14 characters with three leading zeros. An 11-character text holding a
  // letter stays at 11 and fails the check below.
  if (doc.size() == 11 && doc.find_first_not_of("0123456789") == std::string::npos) doc.insert(0, 3, '0');
  // Each bound keeps its part inside its fixed width, so the formatted prefix is always 43
  // characters.
  if (doc.size() != 14 || cUF < 10 || cUF > 99 || modelo < 0 || modelo > 99 || serie < 0 || serie > 999 ||
      nMDF < 1 || nMDF > 999999999 || tpEmis < 1 || tpEmis > 9 || cMDF < 0 || cMDF > 99999999 || dhEmi.IsZero())
    return false;
  // A cMDF of 0 is replaced by a random code from 1 to 99999999, so a drawn code is never 0.
  if (cMDF == 0) {
    std::random_device rd;
    cMDF = static_cast<int>(std::uniform_int_distribution<int>(1, 99999999)(rd));
  }
  const TDateParts p = DecodeDateTime(dhEmi);
  char b[64];
  // The widths 2+2+2+14+2+3+9+1+8 add up to 43. The year is taken modulo 100, so a year ending in
  // 05 gives "05".
  std::snprintf(b, sizeof b, "%02d%02d%02d%s%02d%03d%09d%d%08d", cUF, p.year % 100, p.month, doc.c_str(), modelo,
                serie, nMDF, tpEmis, cMDF);
  std::string c = b;
  const int dv = DigitoChave300(c);
  if (dv < 0) return false;
  c.push_back(static_cast<char>('0' + dv));
  // chave is set only on success. It was cleared at the top, so every failure leaves it empty.
  chave = std::move(c);
  return true;
}

// ---------------------------------------------------------------------------------------------

std::string CodificarBase64(std::string_view bytes) {
  static constexpr char kTabela[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  // Every 3 bytes become 4 characters, rounded up: 5 bytes reserve (5+2)/3·4 = 8.
  r.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    r += kTabela[v >> 18 & 63];
    r += kTabela[v >> 12 & 63];
    r += kTabela[v >> 6 & 63];
    r += kTabela[v & 63];
  }
  // One leftover byte gives two characters plus "==", and two leftover bytes give three characters
  // plus "=". So 5 bytes become one full group of 4 plus 3 characters and "=".
  const std::size_t resto = bytes.size() - i;
  if (resto > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (resto == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    r += kTabela[v >> 18 & 63];
    r += kTabela[v >> 12 & 63];
    r += resto == 2 ? kTabela[v >> 6 & 63] : '=';
    r += '=';
  }
  return r;
}

namespace {

std::string QRCodeBase(std::string_view chave, TpcnTipoAmbiente tpAmb) {
  // The key is validated before anything reads it by index.
  if (!ValidarChave300(chave))
    throw EVKException("Chave de acesso inválida para o QR Code do MDF-e: \"" + std::string(chave) + "\"");
  std::string r(kURLQRCodeMDFe);
  r += "?chMDFe=";
  r += chave;
  r += "&tpAmb=";
  r += TpAmbToStr(tpAmb);
  return r;
}

// Index 34 is the issue type, because 2+4+14+2+3+9 = 34 characters precede it. There is no length
// check, which relies on the key having passed QRCodeBase first.
bool ChaveDeContingencia(std::string_view chave) { return chave[34] == '2'; }

}  // namespace

std::string QRCodeMDFe(std::string_view chave, TpcnTipoAmbiente tpAmb, const TAssinadorQRCode& assinar) {
  std::string r = QRCodeBase(chave, tpAmb);
  // For any type other than 2, the URL is returned without a signature and the signer is never
  // called.
  if (!ChaveDeContingencia(chave)) return r;
  if (!assinar)
    throw EVKException("O QR Code do MDF-e emitido em contingência exige a assinatura da chave com o certificado");
  // The 44 characters of the key are what gets signed; the raw signature bytes are base64-encoded
  // here.
  const std::string assinatura = assinar(chave);
  if (assinatura.empty()) throw EVKException("A assinatura da chave para o QR Code do MDF-e veio vazia");
  r += "&sign=";
  r += CodificarBase64(assinatura);
  return r;
}

std::string QRCodeMDFe(std::string_view chave, TpcnTipoAmbiente tpAmb, std::string_view assinaturaBase64) {
  std::string r = QRCodeBase(chave, tpAmb);
  if (!ChaveDeContingencia(chave)) return r;
  // A blank signature is refused. A non-blank one is appended trimmed, exactly as given, without
  // being checked as base64.
  if (Aparar(assinaturaBase64).empty())
    throw EVKException("O QR Code do MDF-e emitido em contingência exige a assinatura da chave com o certificado");
  r += "&sign=";
  r += Aparar(assinaturaBase64);
  return r;
}

// ---------------------------------------------------------------------------------------------

bool JuntarMDFeProc300(std::string_view mdfeAssinado, std::string_view resposta, std::string& mdfeProc,
                       std::string& erro, const TConferenciaProtocolo& conferir) {
  erro.clear();
  // The MDFe element is located first, so a whole file, including its XML declaration, is accepted
  // too.
  const std::string_view mdfe = Elemento(mdfeAssinado, "MDFe");
  if (mdfe.empty()) {
    erro = "MDF-e não encontrado no XML assinado";
    return false;
  }
  // The slice runs from the MDFe opening up to the '>' ending the infMDFe start tag. versao and Id
  // are therefore looked for only in those start tags.
  const std::string_view infMDFe = mdfe.substr(0, mdfe.find('>', mdfe.find("<infMDFe")));
  if (infMDFe.find("versao=\"3.00\"") == std::string_view::npos) {
    erro = "O MDF-e não é do leiaute 3.00";
    return false;
  }
  const std::size_t id = infMDFe.find("Id=\"MDFe");
  // The 8 characters of `Id="MDFe` are skipped and the next 44 are taken as the key. Without an
  // Id, conferir receives an empty key.
  const std::string chave = id == std::string_view::npos ? std::string()
                                                         : std::string(infMDFe.substr(id + 8, 44));
  const std::string digest = Conteudo(mdfe, "DigestValue");
  if (digest.empty()) {
    erro = "O MDF-e não está assinado (DigestValue ausente)";
    return false;
  }
  // The protocol is searched anywhere in the answer, which is why retMDFe, retConsSitMDFe or a
  // bare protMDFe all work.
  const std::string_view prot = Elemento(resposta, "protMDFe");
  if (prot.empty()) {
    erro = "Protocolo do MDF-e (protMDFe) não encontrado na resposta";
    return false;
  }
  // "1" gives environment 1; any other value, including a missing tpAmb, gives 2.
  const std::string tpAmb = Conteudo(mdfe, "tpAmb");
  // With no rule, a fixed reason is set, so a protocol is never joined unchecked.
  erro = conferir ? conferir(prot, chave, digest, tpAmb == "1" ? 1 : 2) : "o protocolo não foi conferido";
  if (!erro.empty()) {
    erro = "Protocolo não anexado: " + erro;
    return false;
  }
  std::string r;
  // The 128 extra bytes leave room for the declaration and the wrapper tags.
  r.reserve(mdfe.size() + prot.size() + 128);
  r += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">";
  r += mdfe;
  r += prot;
  r += "</mdfeProc>";
  // mdfeProc is assigned only here, so every failure path leaves it untouched.
  mdfeProc = std::move(r);
  return true;
}

}  // namespace vk
