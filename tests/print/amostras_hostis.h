/*
 * Builds oversized sample manifests and their print options for the DAMDFE tests. AmostrasHostis
 * lists the cases for both templates. PreencherHostil turns one case into a TMDFe: it starts from
 * PreencherAmostra, then overwrites the issuer, drivers, trailers, seals, observations, totals and
 * every modal block with long values. OpcoesHostis builds the matching print options from the same
 * case and a working folder; when the case asks for a logo, GravarLogo writes logo.png into that
 * folder, so the folder must already exist.
 */
#pragma once
// Manifests filled to the limits the official schema allows (longest names, addresses, e-mails,
// seals, observations), as a carrier's real data can be: the DAMDFE must print them whole.
#include <QImage>
#include <QPainter>

#include <ostream>
#include <string>
#include <vector>

#include "amostra_mdfe.h"
#include "mdfe/mdfe_classes.h"
#include "print/damdfe.h"

namespace vk::teste {

// AmostrasHostis builds these positionally, so the brace lists there follow this field order. Any
// trailing fields left out keep the defaults below: road modal, two drivers, one trailer, six
// documents and no marks.
struct TAmostraHostil {
  const char* nome;      // stable, readable name (test names, file names)
  const char* modelo;    // template file in Report/
  TMDFeModal modal = moRodoviario;
  // Number of drivers added. Names and CPFs cycle every four, so a fifth driver would repeat the
  // first.
  int condutores = 2;
  int reboques = 1;
  // When true, OpcoesHostis writes a PNG into the folder and sets it as the logo.
  bool logo = false;
  // Selects taHomologacao instead of taProducao for tpAmb.
  bool homologacao = false;
  // Passed through as TOpcoesDAMDFe::MDFeCancelada; the manifest itself is not changed.
  bool cancelado = false;
  // Sets tpEmis to teContingencia and clears the protocol number.
  bool contingencia = false;
  // Passed to PreencherAmostra as the document count.
  int documentos = 6;
};

// GoogleTest calls this to print a case, so failure messages show the sample name instead of raw
// bytes.
inline void PrintTo(const TAmostraHostil& a, std::ostream* os) { *os << a.nome; }

inline constexpr const char* kRetrato = "DAMDFe_Retrato.vkr";
inline constexpr const char* kPaisagem = "DAMDFe_Paisagem.vkr";

inline std::vector<TAmostraHostil> AmostrasHostis() {
  std::vector<TAmostraHostil> v;
  for (const char* modelo : {kRetrato, kPaisagem}) {
    // Compares pointers, not text. This works because `modelo` iterates over these same two
    // constants.
    const bool r = modelo == kRetrato;
    // Fields in order: name, template, modal, drivers, trailers, logo, then homologacao,
    // cancelado, contingencia, documentos.
    v.push_back({r ? "Retrato_1Condutor_Logo" : "Paisagem_1Condutor_Logo", modelo, moRodoviario, 1, 0, true});
    v.push_back({r ? "Retrato_2Condutores_SemLogo" : "Paisagem_2Condutores_SemLogo", modelo, moRodoviario, 2, 1, false});
    v.push_back({r ? "Retrato_4Condutores_Logo_Homologacao_Cancelado" : "Paisagem_4Condutores_Logo_Homologacao_Cancelado",
                 modelo, moRodoviario, 4, 3, true, true, true});
    v.push_back({r ? "Retrato_Contingencia_Logo" : "Paisagem_Contingencia_Logo", modelo, moRodoviario, 2, 1, true, false,
                 false, true});
    // Non-road modals get zero drivers and trailers, so PreencherHostil leaves both road lists
    // empty.
    v.push_back({r ? "Retrato_Aereo_Logo" : "Paisagem_Aereo_Logo", modelo, moAereo, 0, 0, true});
    v.push_back({r ? "Retrato_Aquaviario" : "Paisagem_Aquaviario", modelo, moAquaviario, 0, 0, false});
    v.push_back({r ? "Retrato_Ferroviario_Logo" : "Paisagem_Ferroviario_Logo", modelo, moFerroviario, 0, 0, true});
    // 300 documents instead of six make the documents list long enough to test its reading order
    // on every page.
    v.push_back({r ? "Retrato_MuitosDocumentos" : "Paisagem_MuitosDocumentos", modelo, moRodoviario, 2, 1, false,
                 false, false, false, 300});
  }
  // Sixteen cases: the same eight for the portrait template, then for the landscape one.
  return v;
}

// Exactly `n` characters (`base` repeated and cut); `base` is ASCII.
inline std::string Repetir(const std::string& base, std::size_t n) {
  // Appends whole copies, then cuts. For example, Repetir("AB", 5) grows "AB", "ABAB", "ABABAB"
  // and returns "ABABA".
  std::string s;
  while (s.size() < n) s += base;
  return s.substr(0, n);
}

// The longest driver names the schema takes (60 characters), different from their first words on.
inline std::string NomeCondutor(int i) {
  static const char* nomes[] = {
      "FRANCISCO DAS CHAGAS RODRIGUES DE ALBUQUERQUE NASCIMENTO FILHO",
      "JOSE CARLOS DE ALMEIDA PRADO FILHO",
      "MARIA APARECIDA DOS SANTOS OLIVEIRA CAVALCANTI DE MELO NETA",
      "ANTONIO",
  };
  // The first name has 62 characters, so the cut leaves it ending in "NASCIMENTO FIL". The other
  // three are shorter and come back whole.
  return std::string(nomes[i % 4]).substr(0, 60);
}

// Valid CPFs (check digits right), one per driver.
inline const char* CpfCondutor(int i) {
  // Indexed with the same i % 4 as NomeCondutor, so driver i keeps the same name and CPF pairing.
  static const char* cpfs[] = {"63805031025", "11144477735", "52998224725", "39053344705"};
  return cpfs[i % 4];
}

inline void PreencherHostil(TMDFe& m, const TAmostraHostil& a) {
  // Runs first; every assignment below overrides the base sample.
  PreencherAmostra(m, a.documentos);
  m.Ide.modal = a.modal;
  m.Ide.tpAmb = a.homologacao ? taHomologacao : taProducao;
  if (a.contingencia) {
    m.Ide.tpEmis = teContingencia;
    // With no protocol number, the protocol box shows the contingency text instead; the Protocolo
    // cases in the data tests show this.
    m.procMDFe.nProt.clear();
  }
  auto& e = m.emit;
  e.xNome = Repetir("TRANSPORTADORA RODOVIARIA DE CARGAS PESADAS E FRACIONADAS ", 60);
  e.xFant = Repetir("EXPRESSO ", 60);
  e.IE = "12345678901234";
  auto& end = e.enderEmit;
  end.xLgr = Repetir("AVENIDA PRESIDENTE JUSCELINO KUBITSCHEK DE OLIVEIRA ", 60);
  end.nro = Repetir("KM 235 ", 60);
  end.xCpl = Repetir("GALPAO 12 BLOCO B DOCA 7 ", 60);
  end.xBairro = Repetir("DISTRITO INDUSTRIAL ", 60);
  end.xMun = Repetir("SAO JOSE DOS CAMPOS ", 60);
  end.fone = "551239211234";
  // One full copy plus 15 more characters, then the domain: 46 + 14 = 60 characters in all.
  end.email = Repetir("faturamento.fiscal.transportes@", 46) + "empresa.com.br";
  // Cleared before adding, so the count equals a.condutores and not the base sample's drivers plus
  // these.
  m.rodo.veicTracao.condutor.Clear();
  for (int i = 0; i < a.condutores; ++i) {
    auto& c = m.rodo.veicTracao.condutor.Add();
    c.xNome = NomeCondutor(i);
    c.CPF = CpfCondutor(i);
  }
  m.rodo.veicReboque.Clear();
  for (int i = 0; i < a.reboques; ++i) {
    auto& r = m.rodo.veicReboque.Add();
    // Distinct per trailer: i = 0 gives RBQ0A20 with RNTRC 40000000, and i = 1 gives RBQ1A21 with
    // 40001111. Each plate can therefore be looked up with its own owner.
    r.placa = std::string("RBQ") + std::to_string(i) + "A2" + std::to_string(i);
    r.prop.RNTRC = std::to_string(40000000 + i * 1111);
  }
  // Index 0 needs the base sample to already hold one toll-voucher device.
  m.rodo.valePed.disp[0].nCompra = Repetir("98765432101234567890", 20);
  m.lacres.Clear();
  // Three seals: 60 digits, 60 characters of text, and a short one.
  m.lacres.Add().nLacre = Repetir("0123456789", 60);
  m.lacres.Add().nLacre = Repetir("LACRE DE SEGURANCA NUMERADO ", 60);
  m.lacres.Add().nLacre = "LAC-000001";
  m.infAdic.infCpl = "Carga com escolta. Rastreamento: " + Repetir("HTTPS://RASTREIO.EXEMPLO.COM.BR/CONSULTA?ID=", 260) +
                     " Entrega agendada; manter a temperatura entre 2 e 8 graus. " + Repetir("Observação longa. ", 700);
  m.tot.qCarga = 99999999999.9999;
  m.tot.cUnid = uTON;
  m.tot.vCarga = 9999999999999.99;
  // All modal blocks are filled whatever a.modal is, so every modal case finds its own block
  // populated.
  m.aereo.nac = 12;
  m.aereo.matr = 3456;
  m.aereo.nVoo = "GOL123456";
  m.aereo.cAerEmb = "SBGR";
  m.aereo.cAerDes = "SBCF";
  m.aereo.dVoo = EncodeDate(2024, 12, 6);
  m.aquav.CNPJAgeNav = "11444777000161";
  m.aquav.tpEmb = "01";
  m.aquav.cEmbar = "EMB0012345";
  m.aquav.nViagem = "9999999999";
  m.aquav.cPrtEmb = "BRSSZ";
  m.aquav.cPrtDest = "BRMAO";
  m.ferrov.xPref = "ABC1234567";
  m.ferrov.dhTrem = EncodeDateTime(2024, 12, 6, 10, 0, 0);
  m.ferrov.xOri = "SPO";
  m.ferrov.xDest = "BHZ";
  m.ferrov.qVag = 9;
  // Nine wagons to match qVag. Number, sequence and TU differ by i.
  for (int i = 0; i < 9; ++i) {
    auto& v = m.ferrov.vag.Add();
    v.serie = "ABD";
    v.nVag = 87654321 + i;
    v.nSeq = i + 1;
    v.TU = 58.125 + i;
  }
}

// A small round logo written into `pasta`.
inline std::string GravarLogo(const std::string& pasta) {
  // Called before any QImage or QPainter work.
  relatorio::GarantirAplicacaoQt();
  // 240 × 240 transparent image holding a blue disc 10 pixels in from each edge, crossed by a
  // white bar.
  QImage img(240, 240, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter g(&img);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(QColor(31, 58, 147));
  g.setPen(Qt::NoPen);
  g.drawEllipse(10, 10, 220, 220);
  g.setBrush(Qt::white);
  g.drawRect(60, 100, 120, 40);
  // Ends painting before the image is saved.
  g.end();
  const std::string caminho = pasta + "/logo.png";
  img.save(QString::fromStdString(caminho));
  return caminho;
}

// Long user and site strings and a fixed "now", so repeated runs print the same page.
inline TOpcoesDAMDFe OpcoesHostis(const TAmostraHostil& a, const std::string& modelo, const std::string& pasta) {
  TOpcoesDAMDFe o;
  // Both the template path and the output folder come from the caller.
  o.FastFile = modelo;
  o.PathPDF = pasta;
  o.Usuario = Repetir("operador.do.faturamento ", 60);
  o.Site = Repetir("www.transportadora-rodoviaria-exemplo.com.br/", 60);
  o.MDFeCancelada = a.cancelado;
  o.Agora = EncodeDateTime(2024, 12, 5, 15, 0, 0);
  // The logo file is written only for cases that ask for one; otherwise Logo stays unset.
  if (a.logo) o.Logo = GravarLogo(pasta);
  return o;
}

}  // namespace vk::teste
