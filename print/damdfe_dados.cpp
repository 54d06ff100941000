/*
 * Fills a report's data with one data set per DAMDFE block, taken from a TMDFe.
 * CarregarDadosDAMDFe calls each builder in a fixed order on the same TDadosRelatorio. Every
 * builder goes through Novo, which empties its set, then defines the fields and only then adds
 * rows, since Definir writes to the last row and throws when there is none. The modal blocks
 * always define their fields but get rows only for the manifest's own modal, and the layout 3.00
 * blocks stay without rows for other layouts. A template therefore finds every set and field name
 * whatever the manifest, and simply sees no rows.
 */
#include "print/damdfe_dados.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/codepage.h"
#include "print/logo.h"
#include "mdfe/conversao.h"
#include "mdfe/leiaute300.h"
#include "mdfe/utils.h"

namespace vk {

namespace {

using relatorio::TConjuntoDados;
using relatorio::TDadosRelatorio;
using T = relatorio::TTipoCampo;

constexpr std::string_view kQuebra = "\r\n";

// Text that is not a number gives 0, and only the leading digits count, so "01" gives 1.
std::int64_t Codigo(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

std::string Digitos(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The access key: the digits of infMDFe.ID ("MDFe" + 44 digits).
std::string Chave(const TMDFe& m) {
  const std::string d = Digitos(m.infMDFe.ID);
  // "MDFe" plus 44 digits leaves exactly 44 digits, which are kept whole; a longer run of digits
  // keeps its last 44.
  return d.size() > 44 ? d.substr(d.size() - 44) : d;
}

// The weight's unit as printed beside the total weight.
const char* SiglaUnidade(UnidMed u) {
  switch (u) {
    case uKG: return "KG";
    case uTON: return "TON";
    case uM3: return "M3";
    case uUNIDADE: return "UN";
    case uLITROS: return "LT";
    case uMMBTU: return "MMBTU";
  }
  // A unit not handled by the switch prints as empty text.
  return "";
}

// tpCarga of the predominant product as printed.
std::string DescricaoTipoCarga(const std::string& tpCarga) {
  // Index 0 holds a blank entry so that each code from 1 to 12 indexes its own description
  // directly.
  static const char* const kNomes[] = {"",
                                       "01 - Granel sólido",
                                       "02 - Granel líquido",
                                       "03 - Frigorificada",
                                       "04 - Conteinerizada",
                                       "05 - Carga geral",
                                       "06 - Neogranel",
                                       "07 - Perigosa (granel sólido)",
                                       "08 - Perigosa (granel líquido)",
                                       "09 - Perigosa (frigorificada)",
                                       "10 - Perigosa (conteinerizada)",
                                       "11 - Perigosa (carga geral)",
                                       "12 - Granel pressurizada"};
  const long n = std::strtol(tpCarga.c_str(), nullptr, 10);
  // "05" parses to 5 and prints "05 - Carga geral"; "13", "0" or text that is not a number is
  // printed as given.
  return n >= 1 && n <= 12 ? kNomes[n] : tpCarga;
}

// "1.234,50": a value as the DAMDFE prints money.
std::string ValorBR(double v) {
  char buf[64];
  // Grouping is computed on the absolute value and the sign is put back at the end. %.2f has
  // already rounded the value to two decimals.
  std::snprintf(buf, sizeof buf, "%.2f", v < 0 ? -v : v);
  std::string inteiro(buf, std::strchr(buf, '.'));
  std::string r;
  for (std::size_t i = 0; i < inteiro.size(); ++i) {
    // A dot goes before each digit that starts a group of three, counting from the right: "1234"
    // becomes "1.234" and "1234567" becomes "1.234.567".
    if (i > 0 && (inteiro.size() - i) % 3 == 0) r += '.';
    r += inteiro[i];
  }
  // For example, -1234.5 gives buf "1234.50", integer part "1.234" and the result "-1.234,50".
  return (v < 0 ? "-" : "") + r + "," + (std::strchr(buf, '.') + 1);
}

// A CNPJ or CPF formatted; a foreign id as it is.
std::string Documento(const std::string& documento, const std::string& idEstrangeiro = {}) {
  // The model may hold the number with its punctuation: only letters and digits count.
  std::string CNPJCPF;
  for (char c : documento)
    if (std::isalnum(static_cast<unsigned char>(c))) CNPJCPF += c;
  // With nothing alphanumeric left, as for a foreign party, the foreign id is returned, and it may
  // itself be empty.
  if (CNPJCPF.empty()) return idEstrangeiro;
  if (CNPJCPF.size() == 11) return FormatarCPF(CNPJCPF);
  // An alphanumeric CNPJ keeps its letters in the same mask.
  if (CNPJCPF.size() == 14 && CNPJCPF.find_first_not_of("0123456789") != std::string::npos)
    return CNPJCPF.substr(0, 2) + "." + CNPJCPF.substr(2, 3) + "." + CNPJCPF.substr(5, 3) + "/" + CNPJCPF.substr(8, 4) +
           "-" + CNPJCPF.substr(12, 2);
  // Fourteen plain digits, and any length other than 11 or 14, go to FormatarCNPJ.
  return FormatarCNPJ(CNPJCPF);
}

// Gets the set by name, creating it when missing, and empties it. Without this, a second manifest
// loaded into the same data would find its fields already defined, and DefinirCampo would throw
// for the repeated names.
TConjuntoDados& Novo(TDadosRelatorio& dados, std::string_view nome) {
  TConjuntoDados& c = dados.Conjunto(nome);
  c.Limpar();
  return c;
}

void Parametros(const TMDFe& m, const TOpcoesDadosDAMDFe& o, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "Parametros");
  c.DefinirCampo("Versao", T::Texto, 5);
  c.DefinirCampo("Imagem", T::Texto, 256);
  c.DefinirCampo("Sistema", T::Texto, 60);
  c.DefinirCampo("Usuario", T::Texto, 60);
  c.DefinirCampo("ImagemValida", T::Logico);
  c.Adicionar();
  c.Definir("Versao", VersaoLeiauteToStr(m.Versao));
  // Without a logo, Imagem stays null.
  if (!o.Logo.empty()) c.Definir("Imagem", o.Logo);
  // The header uses the layout without a logo when the image cannot be drawn.
  c.Definir("ImagemValida", !o.Logo.empty() && ProblemaLogo(o.Logo).empty());
  c.Definir("Sistema", o.Sistema.empty() ? std::string(kSistemaPadraoDAMDFe) : o.Sistema);
  // An empty user prints nothing; otherwise " - " is put in front, so the user's name can follow
  // the system's name directly.
  c.Definir("Usuario", o.Usuario.empty() ? std::string() : " - " + o.Usuario);
}

void Identificacao(const TMDFe& m, const TOpcoesDadosDAMDFe& o, TDateTime agora, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "Identificacao");
  c.DefinirCampo("Id", T::Texto, 44);
  c.DefinirCampo("Chave", T::Texto, 60);
  c.DefinirCampo("Protocolo", T::Texto, 120);
  c.DefinirCampo("tpAmb", T::Inteiro);
  c.DefinirCampo("tpEmit", T::Inteiro);
  c.DefinirCampo("Modelo", T::Texto, 5);
  c.DefinirCampo("serie", T::Texto, 3);
  c.DefinirCampo("nMDF", T::Inteiro);
  c.DefinirCampo("modal", T::Inteiro);
  c.DefinirCampo("dhEmi", T::DataHora);
  c.DefinirCampo("tpEmis", T::Inteiro);
  c.DefinirCampo("UFIni", T::Texto, 2);
  c.DefinirCampo("UFFim", T::Texto, 2);
  c.DefinirCampo("OBS", T::Memo);
  c.DefinirCampo("qCTe", T::Inteiro);
  c.DefinirCampo("qCT", T::Inteiro);
  c.DefinirCampo("qNFe", T::Inteiro);
  c.DefinirCampo("qNF", T::Inteiro);
  c.DefinirCampo("qMDFe", T::Inteiro);
  c.DefinirCampo("qCarga", T::Moeda);
  c.DefinirCampo("cUnid", T::Texto, 3);
  c.DefinirCampo("vCarga", T::Moeda);
  // Layout 3.00: the QR code's text and the predominant product.
  c.DefinirCampo("QRCode", T::Memo);
  c.DefinirCampo("tpCarga", T::Texto, 40);
  c.DefinirCampo("xProd", T::Texto, 120);
  c.DefinirCampo("NCM", T::Texto, 8);
  c.DefinirCampo("cEAN", T::Texto, 14);
  c.Adicionar();
  // Only the key's digits, which feed both the raw Id and the formatted Chave.
  const std::string chave = Chave(m);
  c.Definir("Id", chave);
  c.Definir("Chave", FormatarChaveAcesso(chave));
  c.Definir("Protocolo", ProtocoloDAMDFe(m, o.ProtocoloMDFe, agora));
  // Enum values are written as their text code and then parsed, so a code "2" is stored as the
  // integer 2.
  c.Definir("tpAmb", Codigo(TpAmbToStr(m.Ide.tpAmb)));
  c.Definir("tpEmit", Codigo(TpEmitenteToStr(m.Ide.tpEmit)));
  c.Definir("Modelo", m.Ide.modelo);
  c.Definir("serie", DFeUtil::Poem_Zeros(m.Ide.serie, 3));
  c.Definir("nMDF", static_cast<std::int64_t>(m.Ide.nMDF));
  c.Definir("modal", Codigo(ModalToStr(m.Ide.modal)));
  c.Definir("dhEmi", m.Ide.dhEmi);
  c.Definir("tpEmis", Codigo(TpEmisToStr(m.Ide.tpEmis)));
  c.Definir("UFIni", m.Ide.UFIni);
  c.Definir("UFFim", m.Ide.UFFim);
  c.Definir("OBS", m.infAdic.infCpl);
  c.Definir("qCTe", static_cast<std::int64_t>(m.tot.qCTe));
  c.Definir("qCT", static_cast<std::int64_t>(m.tot.qCT));
  c.Definir("qNFe", static_cast<std::int64_t>(m.tot.qNFe));
  c.Definir("qNF", static_cast<std::int64_t>(m.tot.qNF));
  c.Definir("qMDFe", static_cast<std::int64_t>(m.tot.qMDFe));
  c.Definir("qCarga", m.tot.qCarga);
  c.Definir("cUnid", std::string(SiglaUnidade(m.tot.cUnid)));
  c.Definir("vCarga", m.tot.vCarga);
  // Outside layout 3.00, QRCode and the product fields stay null; the product fields also stay
  // null when tpCarga is empty.
  if (m.Versao == vl300) {
    c.Definir("QRCode", m.infMDFeSupl.qrCodMDFe);
    if (!m.prodPred.tpCarga.empty()) {
      c.Definir("tpCarga", DescricaoTipoCarga(m.prodPred.tpCarga));
      c.Definir("xProd", m.prodPred.xProd);
      c.Definir("NCM", m.prodPred.NCM);
      c.Definir("cEAN", m.prodPred.cEAN);
    }
  }
}

void Emitente(const TMDFe& m, const TOpcoesDadosDAMDFe& o, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "Emitente");
  c.DefinirCampo("CNPJ", T::Texto, 18);
  c.DefinirCampo("IE", T::Texto, 14);
  for (auto nome : {"xNome", "xFant", "xLgr", "Nro", "xCpl", "xBairro"}) c.DefinirCampo(nome, T::Texto, 60);
  c.DefinirCampo("CMun", T::Texto, 7);
  c.DefinirCampo("xMun", T::Texto, 60);
  c.DefinirCampo("UF", T::Texto, 2);
  c.DefinirCampo("CEP", T::Texto, 9);
  c.DefinirCampo("Fone", T::Texto, 15);
  c.DefinirCampo("email", T::Texto, 60);
  c.DefinirCampo("site", T::Texto, 60);
  c.Adicionar();
  const auto& e = m.emit;
  const auto& end = e.enderEmit;
  c.Definir("CNPJ", FormatarCNPJ(e.CNPJ));
  c.Definir("IE", e.IE);
  c.Definir("xNome", e.xNome);
  c.Definir("xFant", e.xFant);
  c.Definir("xLgr", end.xLgr);
  c.Definir("Nro", end.nro);
  c.Definir("xCpl", end.xCpl);
  c.Definir("xBairro", end.xBairro);
  c.Definir("CMun", std::to_string(end.cMun));
  // The city name is stored in uppercase without accents, as CollateBr produces it.
  c.Definir("xMun", CollateBr(end.xMun));
  c.Definir("UF", end.UF);
  c.Definir("CEP", FormatarCEP(DFeUtil::Poem_Zeros(end.CEP, 8)));
  c.Definir("Fone", FormatarFone(end.fone));
  c.Definir("email", end.email);
  c.Definir("site", o.Site);
}

void Documentos(const TMDFe& m, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "Documentos");
  c.DefinirCampo("Tipo", T::Texto, 5);
  c.DefinirCampo("Chave", T::Texto, 70);
  // Each call appends a row and fills both fields, so the rows follow the order of the calls.
  auto linha = [&](const char* tipo, const std::string& chave) {
    c.Adicionar();
    c.Definir("Tipo", std::string(tipo));
    c.Definir("Chave", chave);
  };
  const std::string oito(8, ' ');
  // Documents are grouped by unloading municipality, and within each come CT-e, CT, NF-e, NF and
  // MDF-e in that order, so the whole list is not sorted by type.
  for (const auto& mun : m.infDoc.infMunDescarga) {
    for (const auto& d : mun.infCTe) linha("CTe", FormatarChaveAcesso(d.chCTe, true));
    // A paper CT is issued by the carrier itself: the manifest's issuer.
    for (const auto& d : mun.infCT)
      linha("CT", FormatarCNPJCPF(m.emit.CNPJ) + oito + std::to_string(d.serie) + "-" + d.nCT);
    for (const auto& d : mun.infNFe) linha("NFe", FormatarChaveAcesso(d.chNFe, true));
    for (const auto& d : mun.infNF)
      linha("NF", FormatarCNPJCPF(d.CNPJ) + oito + std::to_string(d.serie) + "-" + std::to_string(d.nNF));
    for (const auto& d : mun.infMDFeTransp) linha("MDF-e", FormatarChaveAcesso(d.chMDFe, true));
  }
}

void ModalRodo(const TMDFe& m, bool comDados, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "ModalRodo");
  c.DefinirCampo("RNTRC", T::Texto, 8);
  c.DefinirCampo("CIOT", T::Texto, 12);
  for (auto nome : {"CNPJForn", "CNPJPg", "nCompra", "placa", "RNTRCProp", "xNome", "CPF"})
    c.DefinirCampo(nome, T::Memo);
  // Without data the set keeps its fields but gets no row, so the template prints nothing for this
  // modal.
  if (!comDados) return;
  const auto& r = m.rodo;
  c.Adicionar();
  c.Definir("RNTRC", r.RNTRC);
  // Layout 3.00 lists the CIOTs under infANTT: the first one is printed.
  std::string ciot = r.CIOT;
  // Used only when the older CIOT field is empty; the loop keeps the first non-empty CIOT in the
  // list.
  if (ciot.empty() && m.Versao == vl300)
    for (const auto& i : r.infCIOT)
      if (ciot.empty()) ciot = i.CIOT;
  c.Definir("CIOT", ciot);
  // Drivers are listed only when there is a tractor plate.
  if (!r.veicTracao.placa.empty()) {
    c.Definir("placa", r.veicTracao.placa);
    c.Definir("RNTRCProp", r.veicTracao.prop.RNTRC);
    for (const auto& cond : r.veicTracao.condutor) {
      // Each driver ends with a line break, so the CPF and name memos stay paired line by line.
      c.Acrescentar("CPF", FormatarCPF(cond.CPF) + std::string(kQuebra));
      c.Acrescentar("xNome", cond.xNome + std::string(kQuebra));
    }
  }
  for (const auto& reb : r.veicReboque) {
    // Each trailer begins with a line break, so it lands after the tractor's plate: plate P1
    // followed by trailer P2 gives "P1\r\nP2".
    c.Acrescentar("placa", std::string(kQuebra) + reb.placa);
    c.Acrescentar("RNTRCProp", std::string(kQuebra) + reb.prop.RNTRC);
  }
  for (const auto& d : r.valePed.disp) {
    // Each toll voucher line ends with a break, keeping the three voucher memos aligned line by
    // line.
    c.Acrescentar("CNPJForn", FormatarCNPJ(d.CNPJForn) + std::string(kQuebra));
    c.Acrescentar("CNPJPg", FormatarCNPJ(d.CNPJPg) + std::string(kQuebra));
    c.Acrescentar("nCompra", d.nCompra + std::string(kQuebra));
  }
}

// One row per vehicle and driver: row i holds the i-th vehicle (the tractor, then the trailers)
// and the i-th driver, so that a plate stays with its RNTRC and a CPF with its name however the
// texts wrap on the page.
void ModalRodoLinhas(const TMDFe& m, bool comDados, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "ModalRodoLinhas");
  c.DefinirCampo("placa", T::Texto, 8);
  c.DefinirCampo("RNTRCProp", T::Texto, 8);
  c.DefinirCampo("CPF", T::Texto, 14);
  c.DefinirCampo("xNome", T::Texto, 60);
  if (!comDados) return;
  const auto& r = m.rodo;
  std::vector<std::pair<std::string, std::string>> veiculos, condutores;
  if (!r.veicTracao.placa.empty()) {
    veiculos.emplace_back(r.veicTracao.placa, r.veicTracao.prop.RNTRC);
    for (const auto& cond : r.veicTracao.condutor) condutores.emplace_back(FormatarCPF(cond.CPF), cond.xNome);
  }
  for (const auto& reb : r.veicReboque) veiculos.emplace_back(reb.placa, reb.prop.RNTRC);
  // There are as many rows as the longer list. Two vehicles and one driver give two rows, the
  // second with CPF and xNome null.
  for (std::size_t i = 0; i < std::max(veiculos.size(), condutores.size()); ++i) {
    c.Adicionar();
    if (i < veiculos.size()) {
      c.Definir("placa", veiculos[i].first);
      c.Definir("RNTRCProp", veiculos[i].second);
    }
    if (i < condutores.size()) {
      c.Definir("CPF", condutores[i].first);
      c.Definir("xNome", condutores[i].second);
    }
  }
}

void ModalAereo(const TMDFe& m, bool comDados, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "ModalAereo");
  c.DefinirCampo("nac", T::Inteiro);
  c.DefinirCampo("matr", T::Inteiro);
  c.DefinirCampo("nVoo", T::Texto, 9);
  c.DefinirCampo("cAerEmb", T::Texto, 4);
  c.DefinirCampo("cAerDes", T::Texto, 4);
  c.DefinirCampo("dVoo", T::DataHora);
  if (!comDados) return;
  const auto& a = m.aereo;
  c.Adicionar();
  c.Definir("nac", static_cast<std::int64_t>(a.nac));
  c.Definir("matr", static_cast<std::int64_t>(a.matr));
  c.Definir("nVoo", a.nVoo);
  c.Definir("cAerEmb", a.cAerEmb);
  c.Definir("cAerDes", a.cAerDes);
  c.Definir("dVoo", a.dVoo);
}

void ModalAqua(const TMDFe& m, bool comDados, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "ModalAqua");
  c.DefinirCampo("CNPJAgeNav", T::Texto, 18);
  c.DefinirCampo("tpEmb", T::Texto, 2);
  c.DefinirCampo("cEmbar", T::Texto, 10);
  c.DefinirCampo("nViagem", T::Texto, 10);
  c.DefinirCampo("cPrtEmb", T::Texto, 5);
  c.DefinirCampo("cPrtDest", T::Texto, 5);
  // Layout 3.00: the vessel's IRIN replaces the agency's CNPJ, and the vessel has a name.
  c.DefinirCampo("irin", T::Texto, 10);
  c.DefinirCampo("xEmbar", T::Texto, 60);
  if (!comDados) return;
  const auto& a = m.aquav;
  c.Adicionar();
  // Older layouts leave irin and xEmbar null, while the other fields are filled for every layout.
  if (m.Versao == vl300) {
    c.Definir("irin", a.irin);
    c.Definir("xEmbar", a.xEmbar);
  }
  c.Definir("CNPJAgeNav", FormatarCNPJ(a.CNPJAgeNav));
  c.Definir("tpEmb", a.tpEmb);
  c.Definir("cEmbar", a.cEmbar);
  c.Definir("nViagem", a.nViagem);
  c.Definir("cPrtEmb", a.cPrtEmb);
  c.Definir("cPrtDest", a.cPrtDest);
}

void ModalFerrov(const TMDFe& m, bool comDados, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "ModalFerrov");
  c.DefinirCampo("xPref", T::Texto, 10);
  c.DefinirCampo("dhTrem", T::DataHora);
  c.DefinirCampo("xOri", T::Texto, 3);
  c.DefinirCampo("xDest", T::Texto, 3);
  c.DefinirCampo("qVag", T::Inteiro);
  // The wagons get their own set, emptied and defined here together with the train's, so both sets
  // exist whatever the modal.
  auto& v = Novo(dados, "ModalFerrovVagoes");
  v.DefinirCampo("serie", T::Texto, 3);
  v.DefinirCampo("nVag", T::Inteiro);
  v.DefinirCampo("nSeq", T::Inteiro);
  v.DefinirCampo("TU", T::Moeda);
  if (!comDados) return;
  const auto& f = m.ferrov;
  c.Adicionar();
  c.Definir("xPref", f.xPref);
  c.Definir("dhTrem", f.dhTrem);
  c.Definir("xOri", f.xOri);
  c.Definir("xDest", f.xDest);
  c.Definir("qVag", static_cast<std::int64_t>(f.qVag));
  // One row per wagon, in the manifest's order.
  for (const auto& vag : f.vag) {
    v.Adicionar();
    v.Definir("serie", vag.serie);
    v.Definir("nVag", static_cast<std::int64_t>(vag.nVag));
    v.Definir("nSeq", static_cast<std::int64_t>(vag.nSeq));
    v.Definir("TU", vag.TU);
  }
}

void Lacres(const TMDFe& m, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "Lacres");
  c.DefinirCampo("nLacre", T::Texto, 60);
  // Seals are not tied to a modal, so every manifest fills this set.
  for (const auto& l : m.lacres) {
    c.Adicionar();
    c.Definir("nLacre", l.nLacre);
  }
}

// ---- layout 3.00 blocks: one row per insurance, contracting party, toll voucher and payment.

void Seguros(const TMDFe& m, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "Seguros");
  c.DefinirCampo("Responsavel", T::Texto, 60);
  c.DefinirCampo("CNPJCPFResp", T::Texto, 18);
  c.DefinirCampo("xSeg", T::Texto, 30);
  c.DefinirCampo("CNPJSeg", T::Texto, 18);
  c.DefinirCampo("nApol", T::Texto, 20);
  c.DefinirCampo("nAver", T::Memo);
  // Before layout 3.00 the set keeps its fields and gets no rows.
  if (m.Versao != vl300) return;
  for (const auto& seg : m.seg) {
    c.Adicionar();
    // A respSeg of 2 prints "Contratante"; every other value prints "Emitente".
    c.Definir("Responsavel", std::string(seg.infResp.respSeg == 2 ? "Contratante" : "Emitente"));
    c.Definir("CNPJCPFResp", Documento(seg.infResp.CNPJCPF));
    c.Definir("xSeg", seg.infSeg.xSeg);
    c.Definir("CNPJSeg", Documento(seg.infSeg.CNPJ));
    c.Definir("nApol", seg.nApol);
    std::string averbacoes;
    // All endorsement numbers go into one memo, joined as "1, 2, 3".
    for (const auto& a : seg.nAver) averbacoes += (averbacoes.empty() ? "" : ", ") + a.nAver;
    c.Definir("nAver", averbacoes);
  }
}

void Contratantes(const TMDFe& m, bool comDados, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "Contratantes");
  c.DefinirCampo("xNome", T::Texto, 60);
  c.DefinirCampo("CNPJCPF", T::Texto, 20);
  c.DefinirCampo("NroContrato", T::Texto, 20);
  c.DefinirCampo("vContratoGlobal", T::Moeda);
  if (!comDados || m.Versao != vl300) return;
  for (const auto& k : m.rodo.infContratante) {
    c.Adicionar();
    c.Definir("xNome", k.xNome);
    c.Definir("CNPJCPF", Documento(k.CNPJCPF, k.idEstrangeiro));
    c.Definir("NroContrato", k.infContrato.NroContrato);
    // Without a contract number the global value stays null instead of printing as zero.
    if (!k.infContrato.NroContrato.empty()) c.Definir("vContratoGlobal", k.infContrato.vContratoGlobal);
  }
}

void ValesPedagio(const TMDFe& m, bool comDados, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "ValesPedagio");
  c.DefinirCampo("CNPJForn", T::Texto, 18);
  c.DefinirCampo("CNPJCPFPg", T::Texto, 18);
  c.DefinirCampo("nCompra", T::Texto, 20);
  c.DefinirCampo("vValePed", T::Moeda);
  if (!comDados || m.Versao != vl300) return;
  for (const auto& d : m.rodo.valePed.disp) {
    c.Adicionar();
    c.Definir("CNPJForn", Documento(d.CNPJForn));
    // The payer's CNPJ when present, otherwise the CPF.
    c.Definir("CNPJCPFPg", Documento(d.CNPJPg.empty() ? d.CPFPg : d.CNPJPg));
    c.Definir("nCompra", d.nCompra);
    c.Definir("vValePed", d.vValePed);
  }
}

void Pagamentos(const TMDFe& m, bool comDados, TDadosRelatorio& dados) {
  auto& c = Novo(dados, "Pagamentos");
  c.DefinirCampo("xNome", T::Texto, 60);
  c.DefinirCampo("CNPJCPF", T::Texto, 20);
  c.DefinirCampo("vContrato", T::Moeda);
  c.DefinirCampo("Forma", T::Texto, 10);
  c.DefinirCampo("Componentes", T::Memo);
  c.DefinirCampo("Banco", T::Texto, 80);
  if (!comDados || m.Versao != vl300) return;
  static const std::pair<const char*, const char*> kComp[] = {
      {"01", "Vale-pedágio"}, {"02", "Impostos"}, {"03", "Despesas"}, {"04", "Frete"}, {"99", "Outros"}};
  for (const auto& p : m.rodo.infPag) {
    c.Adicionar();
    c.Definir("xNome", p.xNome);
    c.Definir("CNPJCPF", Documento(p.CNPJCPF, p.idEstrangeiro));
    c.Definir("vContrato", p.vContrato);
    c.Definir("Forma", std::string(p.indPag == 1 ? "A prazo" : "À vista"));
    std::string comps;
    for (const auto& k : p.Comp) {
      // An explicit description wins; otherwise the code is looked up below, and an unknown code
      // prints as the code itself.
      std::string nome = k.xComp.empty() ? k.tpComp : k.xComp;
      for (const auto& [codigo, texto] : kComp)
        if (k.xComp.empty() && k.tpComp == codigo) nome = texto;
      // For example, code "04" with 1500 gives "Frete 1.500,00"; components are separated by "; ".
      comps += (comps.empty() ? "" : "; ") + nome + " " + ValorBR(k.vComp);
    }
    c.Definir("Componentes", comps);
    const TinfBanc& b = p.infBanc;
    // The PIX key comes first, then the payment institution's CNPJ, and otherwise the bank and
    // agency codes, even when these are empty.
    c.Definir("Banco", !b.PIX.empty()        ? "PIX " + b.PIX
                       : !b.CNPJIPEF.empty() ? "IPEF " + Documento(b.CNPJIPEF)
                                             : "Banco " + b.codBanco + " Agência " + b.codAgencia);
  }
}

}  // namespace

std::string ProtocoloDAMDFe(const TMDFe& m, const std::string& ProtocoloMDFe, TDateTime agora) {
  const auto& proc = m.procMDFe;
  // Layout 3.00 gives a contingency manifest 168 hours to be authorised; 1.00 gave 24.
  if (m.Ide.tpEmis != teNormal && ProtocoloMDFe.empty() && proc.nProt.empty())
    return std::string("Impressão em contingência. Obrigatória a autorização em ") +
           (m.Versao == vl300 ? "168" : "24") + " horas após esta impressão (" +
           DFeUtil::FormatDateTime(DataHoraISO(agora)) + ")";
  // A protocol passed in the options overrides the one in procMDFe.
  if (!ProtocoloMDFe.empty()) return ProtocoloMDFe;
  if (proc.nProt.empty()) return "MDFe sem Autorização de Uso da SEFAZ";
  // The protocol number, three blanks and the receipt date-time, or the number and the blanks
  // alone when there is no date.
  return proc.nProt + "   " + (proc.dhRecbto.IsZero() ? std::string() : DataHoraBR(proc.dhRecbto));
}

std::string CollateBr(std::string_view Str) {
  std::string out;
  for (std::size_t i = 0; i < Str.size();) {
    // DecodeUtf8 moves i past each character, so the loop steps one character at a time, not one
    // byte.
    const char32_t c = DecodeUtf8(Str, i);
    auto em = [c](char32_t a, char32_t b) { return c >= a && c <= b; };
    // "São Paulo" becomes "SAO PAULO". Characters above 127 not listed here, such as "º", become a
    // blank.
    if (c == U'Y' || c == U'Ý' || c == U'ý' || c == U'ÿ') out += 'Y';
    else if (em(U'À', U'Å') || em(U'à', U'å')) out += 'A';
    else if (c == U'Ç' || c == U'ç') out += 'C';
    else if (em(U'È', U'Ë') || em(U'è', U'ë')) out += 'E';
    else if (em(U'Ì', U'Ï') || em(U'ì', U'ï')) out += 'I';
    else if (c == U'Ñ' || c == U'ñ') out += 'N';
    else if (em(U'Ò', U'Ö') || em(U'ò', U'ö')) out += 'O';
    else if (em(U'Ù', U'Ü') || em(U'ù', U'ü')) out += 'U';
    else if (c > 127) out += ' ';
    else if (em(U'a', U'z')) out += static_cast<char>(c - 32);
    else out += static_cast<char>(c);  // capitals, digits, blank, "-" and other punctuation as they are
  }
  return out;
}

void CarregarDadosDAMDFe(const TMDFe& MDFe, const TOpcoesDadosDAMDFe& opcoes, relatorio::TDadosRelatorio& dados) {
  // The moment of printing: the option when set, otherwise the current time in the issuer's state.
  // It only feeds the contingency message of the protocol.
  const TDateTime agora = opcoes.Agora.IsZero() ? AgoraUF(UFDoFuso(MDFe.emit.enderEmit.UF, MDFe.Ide.cUF)) : opcoes.Agora;
  Parametros(MDFe, opcoes, dados);
  Identificacao(MDFe, opcoes, agora, dados);
  Emitente(MDFe, opcoes, dados);
  Documentos(MDFe, dados);
  // Every modal builder runs, so every modal's set exists; only the one matching the manifest gets
  // rows.
  const TMDFeModal modal = MDFe.Ide.modal;
  ModalRodo(MDFe, modal == moRodoviario, dados);
  ModalRodoLinhas(MDFe, modal == moRodoviario, dados);
  ModalAereo(MDFe, modal == moAereo, dados);
  ModalAqua(MDFe, modal == moAquaviario, dados);
  ModalFerrov(MDFe, modal == moFerroviario, dados);
  Lacres(MDFe, dados);
  Seguros(MDFe, dados);
  // Contracting parties, toll vouchers and payments are filled only for road manifests, and only
  // in layout 3.00.
  Contratantes(MDFe, modal == moRodoviario, dados);
  ValesPedagio(MDFe, modal == moRodoviario, dados);
  Pagamentos(MDFe, modal == moRodoviario, dados);
  // Templates read the cancellation flag through the variable CANCELADO.
  dados.DefinirVariavel("CANCELADO", opcoes.MDFeCancelada);
}

}  // namespace vk
