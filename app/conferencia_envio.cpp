/*
 * Checks a built manifest against rules the authorizer would reject and turns each failing rule
 * into one line of text for the user. ConferirAntesDoEnvio reads the manifest's documents from the
 * main query, looks up each recipient's municipality in SICEP, and fills a TConferenciaEnvio.
 * FalhasAntesDoEnvio then runs the rule checks in a fixed order, and each check appends to one
 * shared vector. When anything fails, the built manifests are cleared and MensagemAntesDoEnvio
 * lists every failure at once under status csEstado. For a contingency document that is already
 * saved, only the emission time is checked.
 */
#include "app/conferencia_envio.h"

#include <cstdlib>
#include <map>

#include "app/principal.h"
#include "app/textos.h"
#include "core/texto.h"
#include "core/ui_port.h"
#include "mdfe/regras_envio.h"
#include "store/tabelas_mdfe.h"

namespace vk::app {
namespace {

// Drops leading zeros for display: "000000010" gives "10", an all-zero "000" gives "0", and an
// empty text stays empty.
std::string SemZeros(const std::string& t) {
  const auto p = t.find_first_not_of('0');
  return p == std::string::npos ? (t.empty() ? t : "0") : t.substr(p);
}

// The code is padded by StrZero2 to seven places, and the name is added in parentheses only when
// there is one.
std::string Municipio(int codigo, const std::string& nome) {
  return StrZero2(std::to_string(codigo), 7, 0) + (nome.empty() ? "" : " (" + nome + ")");
}

// The separator goes only between items, so an empty vector gives an empty string.
std::string Juntar(const std::vector<std::string>& v, const std::string& sep) {
  std::string r;
  for (const auto& s : v) r += (r.empty() ? "" : sep) + s;
  return r;
}

// Linear search that returns the first document with this key, or null when none matches.
const TDocumentoConferido* Documento(const TConferenciaEnvio& c, const std::string& chave) {
  for (const auto& d : c.documentos)
    if (d.chave == chave) return &d;
  return nullptr;
}

// Only tipo 2 is named CT-e; every other value is named NF-e.
std::string NomeDocumento(const TDocumentoConferido& d) {
  return std::string(d.tipo == 2 ? "CT-e " : "NF-e ") + d.numero + "/" + d.serie;
}

// Loading municipalities in UF_INI (the official code is not confirmed; the local authorizer
// answers 614), unloading ones in UF_FIM (612 "Código de Município diverge da UF de descarregamento
// do MDF-e").
void ConferirMunicipios(const TMDFe& M, std::vector<std::string>& f) {
  // A municipality whose state equals UFIni passes. An empty state from UFDoMunicipio is reported
  // as a code that is not an IBGE municipality.
  for (const auto& m : M.Ide.infMunCarrega) {
    const std::string uf = UFDoMunicipio(m.cMunCarrega);
    if (uf == M.Ide.UFIni) continue;
    f.push_back("Município de carregamento " + Municipio(m.cMunCarrega, m.xMunCarrega) +
                (uf.empty() ? " não é um código IBGE de município"
                            : " é de " + uf + ", não da UF de carregamento " + M.Ide.UFIni + " (SIMDFE.UF_INI)") +
                ". Corrija UF_INI do manifesto ou o CEP da empresa (DADOSSIS.CEP, município pela tabela SICEP).");
  }
  for (const auto& m : M.infDoc.infMunDescarga) {
    const std::string uf = UFDoMunicipio(m.cMunDescarga);
    if (uf == M.Ide.UFFim) continue;
    f.push_back("Município de descarregamento " + Municipio(m.cMunDescarga, m.xMunDescarga) +
                (uf.empty() ? " não é um código IBGE de município"
                            : " é de " + uf + ", não da UF de descarregamento " + M.Ide.UFFim + " (SIMDFE.UF_FIM)") +
                ". Corrija UF_FIM do manifesto ou o CEP do destinatário (CLIENTES.CEP_CLI, município pela "
                "tabela SICEP).");
  }
}

// One manifest per unloading state (Ajuste SINIEF 21/2010): the documents are grouped by the state
// of their recipient's municipality.
void ConferirUFsDosDocumentos(const TMDFe& M, const TConferenciaEnvio& c, std::vector<std::string>& f) {
  // std::map keeps the states sorted, so the groups appear in alphabetical order. Documents whose
  // municipality gives no state (0 when SICEP had no match) are left out of the grouping.
  std::map<std::string, std::vector<std::string>> porUF;
  for (const auto& d : c.documentos)
    if (const std::string uf = UFDoMunicipio(d.municipio); !uf.empty()) porUF[uf].push_back(NomeDocumento(d));
  // A single state, or none, is not a failure.
  if (porUF.size() < 2) return;
  std::vector<std::string> grupos;
  for (const auto& [uf, docs] : porUF) grupos.push_back(uf + ": " + Juntar(docs, ", "));
  f.push_back("Os documentos (MDFEDOC) descarregam em mais de uma UF: " + Juntar(grupos, "; ") +
              ". Emita um MDF-e por UF de descarregamento, cada um só com os documentos da sua UF (UF_FIM deste é " +
              M.Ide.UFFim + ").");
}

std::string TextoFalhaPercurso(const TFalhaPercurso& x) {
  switch (x.tipo) {
    // A percursoIndevido with equal ends means loading and unloading are in the same state;
    // otherwise the two states border, and no route may be given.
    case TFalhaPercurso::ufInvalida: return "'" + x.a + "' não é uma UF";
    case TFalhaPercurso::semDivisa: return x.a + " e " + x.b + " não fazem divisa";
    case TFalhaPercurso::percursoIndevido:
      return x.a == x.b ? "o carregamento e o descarregamento são na mesma UF, sem percurso"
                        : x.a + " e " + x.b + " fazem divisa: o MDF-e vai sem percurso";
    case TFalhaPercurso::percursoFaltando:
      return x.a + " e " + x.b + " não fazem divisa: informe as UFs do percurso";
  }
  return {};
}

// Road modal only: rejection 663 "Percurso informado inválido".
void ConferirPercursoRodoviario(const TMDFe& M, const TConferenciaEnvio& c, std::vector<std::string>& f) {
  // The shown route runs UFIni, then each infPercurso entry in order, then UFFim; it is built only
  // when ConferirPercurso reports failures.
  if (M.Ide.modal != moRodoviario) return;
  std::vector<std::string> percurso;
  for (const auto& p : M.Ide.infPercurso) percurso.push_back(p.UFPer);
  const auto falhas = ConferirPercurso(M.Ide.UFIni, percurso, M.Ide.UFFim);
  if (falhas.empty()) return;
  std::vector<std::string> motivos;
  for (const auto& x : falhas) motivos.push_back(TextoFalhaPercurso(x));
  std::vector<std::string> rota{M.Ide.UFIni};
  rota.insert(rota.end(), percurso.begin(), percurso.end());
  rota.push_back(M.Ide.UFFim);
  std::string t = "Percurso " + Juntar(rota, " → ") + " (SIMDFE.UF_INI, " +
                  (c.percursoGravado ? "MDFEPERC.UF" : "UFs dos clientes dos documentos, sem linhas em MDFEPERC") +
                  ", SIMDFE.UF_FIM) inválido: " + Juntar(motivos, "; ") + ".";
  // A proposal is added only when PercursoMaisCurto returns one. An empty proposal means no
  // intermediate state is needed, so the user is told to delete the MDFEPERC rows instead.
  if (const auto proposto = PercursoMaisCurto(M.Ide.UFIni, M.Ide.UFFim)) {
    if (proposto->empty())
      t += " Sem percurso: apague as linhas deste manifesto em MDFEPERC (tela de manutenção, ação 7, campo "
           "\"Percurso:\" vazio).";
    else
      t += " Percurso proposto: " + Juntar(*proposto, ", ") + ". Grave-o na tela de manutenção (ação 7, campo "
           "\"Percurso:\") ou em MDFEPERC (CODIGO_MD " + c.codigo + ", SERIE " + c.serie +
           ", uma linha por UF com ORDEM 1, 2, ...).";
  }
  f.push_back(t);
}

// The authorizer refuses an emission time ahead of its clock (code not confirmed for MDF-e; 212 is
// NF-e's "Data de emissão posterior à data de recebimento").
void ConferirEmissao(const TMDFe& M, const TConferenciaEnvio& c, std::vector<std::string>& f) {
  const std::string uf = M.emit.enderEmit.UF;
  const auto adiante = EmissaoAdiantada(M.Ide.dhEmi, uf, c.agora);
  if (adiante.count() <= 0) return;
  // Rounds the count up by sixty: 61 gives 2 minutes and 1 gives 1, so any time ahead shows as at
  // least one minute.
  const long long minutos = (adiante.count() + 59) / 60;
  std::string t = "Data e hora de emissão (dhEmi) " + DataHoraCompleta(M.Ide.dhEmi) + " (hora de " + uf + ") está " +
                  std::to_string(minutos) + " minuto(s) à frente do relógio deste computador (" +
                  DataHoraCompleta(LocalUF(c.agora, uf)) + ").";
  // A saved contingency document cannot change its dhEmi, so the advice is to wait or fix a slow
  // clock. Otherwise the computer's date, time and zone are to be corrected.
  t += c.documentoSalvo ? " O documento de contingência já foi impresso com essa hora: aguarde até " +
                              DataHoraCompleta(M.Ide.dhEmi) + " para transmiti-lo, ou acerte o relógio se ele está "
                              "atrasado."
                        : " Acerte a data, a hora e o fuso horário do computador.";
  f.push_back(t);
}

std::string TextoFalhaChave(TFalhaChave x, int modelo, const std::string& chave) {
  switch (x) {
    case TFalhaChave::formato: return "não tem os 44 dígitos de uma chave de acesso";
    case TFalhaChave::digito: return "tem o dígito verificador errado";
    case TFalhaChave::modelo:
      // These two cases read fixed positions of the key, characters 20–21 for the model and 0–1
      // for the state.
      return "é do modelo " + chave.substr(20, 2) + ", não do " + std::to_string(modelo);
    case TFalhaChave::uf: return "começa por " + chave.substr(0, 2) + ", que não é o código de uma UF";
    case TFalhaChave::nenhuma: break;
  }
  return {};
}

// CT-e keys: 601 "Chave de acesso de CT-e informada inválida"; NF-e keys: 604.
void ConferirChave(const TConferenciaEnvio& c, const std::string& chave, int modelo, bool alfanumerico,
                   std::vector<std::string>& f) {
  const TFalhaChave x = ConferirChaveDocumento(chave, modelo, alfanumerico);
  if (x == TFalhaChave::nenhuma) return;
  const TDocumentoConferido* d = Documento(c, chave);
  // Model 57 is named CT-e and points at SICTEREG; model 55 is named NF-e and points at SINFEREG.
  const bool cte = modelo == 57;
  // The document's number and series are added only when the key is found among the documents read
  // from the query.
  f.push_back(std::string("Chave do ") + (cte ? "CT-e" : "NF-e") + (d ? " " + d->numero + "/" + d->serie : "") +
              (cte ? " (SICTEREG.CHAVE)" : " (SINFEREG.CHAVE)") + " '" + chave + "' " + TextoFalhaChave(x, modelo, chave) +
              ". Corrija a chave no registro do documento.");
}

void ConferirChaves(const TMDFe& M, const TConferenciaEnvio& c, std::vector<std::string>& f) {
  // Alphanumeric keys are accepted only for the 3.00 layout.
  const bool alfanumerico = M.Versao == vl300;
  for (const auto& m : M.infDoc.infMunDescarga) {
    for (const auto& d : m.infCTe) ConferirChave(c, d.chCTe, 57, alfanumerico, f);
    for (const auto& d : m.infNFe) ConferirChave(c, d.chNFe, 55, alfanumerico, f);
  }
}

// Schema patterns (the authorizer's schema failure, 215/225; no rule code of its own is confirmed)
// and the check digits of the people named (codes not confirmed).
void ConferirVeiculoEPessoas(const TMDFe& M, std::vector<std::string>& f) {
  if (M.Ide.modal != moRodoviario) return;
  // The 3.00 layout also passes alphanumeric CNPJs to the check-digit test.
  const bool alfa = M.Versao == vl300;
  const auto& v = M.rodo.veicTracao;
  if (!PlacaValida(v.placa))
    f.push_back("Placa '" + v.placa + "' do veículo (SIESTTRA.PLACA_TRA) inválida: use AAA9999 ou AAA9A99 (Mercosul).");
  for (const auto& r : M.rodo.veicReboque)
    if (!PlacaValida(r.placa)) f.push_back("Placa '" + r.placa + "' do reboque inválida: use AAA9999 ou AAA9A99 (Mercosul).");
  // An empty RNTRC, owner CNPJ/CPF or contractor CNPJ/CPF is skipped. A driver's CPF is checked
  // even when empty, and it must be exactly 11 characters as well as pass the check digits.
  if (!M.rodo.RNTRC.empty() && !RNTRCValido(M.rodo.RNTRC))
    f.push_back("RNTRC '" + M.rodo.RNTRC + "' da empresa (DADOSSIS.RNTRC) inválido: informe os 8 dígitos.");
  if (!v.prop.RNTRC.empty() && !RNTRCValido(v.prop.RNTRC))
    f.push_back("RNTRC '" + v.prop.RNTRC + "' do proprietário do veículo " + v.placa +
                " (SIESTTRA.RNTRC) inválido: informe os 8 dígitos.");
  if (!v.prop.CNPJCPF.empty() && !CNPJCPFValido(v.prop.CNPJCPF, alfa))
    f.push_back("CNPJ/CPF '" + v.prop.CNPJCPF + "' do proprietário do veículo " + v.placa +
                " (SIESTTRA.CGC_TRA) com dígitos verificadores errados: corrija-o.");
  for (const auto& m : v.condutor)
    if (!CNPJCPFValido(m.CPF, false) || m.CPF.size() != 11)
      f.push_back("CPF '" + m.CPF + "' do motorista " + m.xNome +
                  " (SIMOTOR.CPF, SIMDFE.COD_MOTOR) inválido: informe os 11 dígitos com os verificadores certos.");
  for (const auto& ct : M.rodo.infContratante)
    if (!ct.CNPJCPF.empty() && !CNPJCPFValido(ct.CNPJCPF, alfa))
      f.push_back("CNPJ/CPF '" + ct.CNPJCPF + "' do contratante " + ct.xNome +
                  " (MDFECONT.CNPJCPF) com dígitos verificadores errados: corrija-o.");
}

}  // namespace

std::vector<std::string> FalhasAntesDoEnvio(const TMDFe& M, const TConferenciaEnvio& c) {
  std::vector<std::string> f;
  // The order of the calls is the order of the lines in the message. The emission time is the one
  // check that also runs for a saved contingency document.
  if (!c.documentoSalvo) {
    ConferirMunicipios(M, f);
    ConferirUFsDosDocumentos(M, c, f);
    ConferirPercursoRodoviario(M, c, f);
  }
  ConferirEmissao(M, c, f);
  if (!c.documentoSalvo) {
    ConferirChaves(M, c, f);
    ConferirVeiculoEPessoas(M, f);
  }
  return f;
}

std::string MensagemAntesDoEnvio(const TConferenciaEnvio& c, const std::vector<std::string>& falhas) {
  // Code and series are shown without the zeros they are stored with, e.g. "10/1".
  std::string t = kCabecalhoMDFe + "\r\r O MDF-e " + SemZeros(c.codigo) + "/" + SemZeros(c.serie) +
                  " não foi enviado: o autorizador o recusaria. Corrija antes de enviar:";
  for (const auto& x : falhas) t += "\r - " + x;
  return t + "\r Nada foi enviado.";
}

// The documents of the built manifest as the main query gives them, with the municipality of each
// recipient's postal code.
bool TfrmPrincipal::ConferirAntesDoEnvio(const std::string& codigo, const std::string& serie, bool documentoSalvo) {
  auto& manifestos = EmissorMDFe_->Manifestos();
  // With no manifest built there is nothing to check, so sending may go on.
  if (manifestos.Count() == 0) return true;
  TConferenciaEnvio c;
  c.codigo = codigo;
  c.serie = serie;
  c.documentoSalvo = documentoSalvo;
  c.agora = AgoraUTC();
  if (!documentoSalvo) {
    // Records whether MDFEPERC has rows for this manifest, which changes how the route is named in
    // the message.
    c.percursoGravado = !store::LerPercurso(DM_->pastaFirma, codigo, serie).empty();
    auto& sicep = DM_->ibdSICEP;
    TDM::Abrir(sicep);
    // Only a key equal to the previous row's key is skipped, so repeated rows collapse only when
    // the query returns them next to each other.
    for (std::size_t i = 0; i < ibqTudo.Quantidade(); ++i) {
      const std::string chave = ibqTudo.Texto("chave", i);
      if (i > 0 && ibqTudo.Texto("chave", i - 1) == chave) continue;
      TDocumentoConferido d{static_cast<int>(ibqTudo.Inteiro("tipo_doc", i)), ibqTudo.Texto("o_doc", i),
                            ibqTudo.Texto("o_serie", i), chave, 0, ibqTudo.Texto("CIDADE_CLI", i)};
      const std::string cep = ibqTudo.Texto("cep_cli", i);
      // SICEP is searched by the first five characters of the recipient's postal code, with
      // DeslocamentoCaractere deciding where they end. With no match, or a non-numeric COMUNICIPI
      // (strtol gives 0), the municipality stays 0.
      if (sicep.Locate("COCEP", {cep.substr(0, DeslocamentoCaractere(cep, 5))})) {
        const std::string municipio = AllTrim(sicep.FieldByName("COMUNICIPI").AsString());
        d.municipio = static_cast<int>(std::strtol(municipio.c_str(), nullptr, 10));
      }
      c.documentos.push_back(d);
    }
    sicep.Close();
  }
  const auto falhas = FalhasAntesDoEnvio(manifestos.Items(0).MDFe, c);
  if (falhas.empty()) return true;
  Aguarde("");
  // Clearing the built manifests leaves nothing for the caller to sign or send after a failure;
  // the message and csEstado tell why.
  manifestos.Clear();
  mensagem = MensagemAntesDoEnvio(c, falhas);
  Resultado(csEstado);
  return false;
}

}  // namespace vk::app
