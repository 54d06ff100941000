#pragma once
// Writes a realistic ERP company folder and its system folder: the ERP tables the manifest builder
// reads (with valid CNPJ, CPF, IBGE codes and access keys, accented names and the ERP's CDX
// indexes) and, optionally, pending manifests ready to send.
#include <string>

namespace vk::gerador {

struct TOpcoesGerador {
  std::string pastaFirma;         // company folder (created when missing)
  std::string pastaSistema;       // system folder with SICEP (created when missing)
  std::string cnpj = "11222333000181";
  std::string uf = "SP";          // company's state; its capital (or first city known) is the company's city
  std::string ambiente = "H";     // DADOSSIS.CFG_MDFE: "P" production, anything else homologation
  bool emiteCTe = true;           // DADOSSIS.CFG_CTE "S"/"N"
  // Manifests that the program can send: a carrier's (TP_EMIT 1) lists its CT-e only, a shipper's
  // (TP_EMIT 2) its invoices only. Off: every manifest is a carrier's listing both (table tests).
  bool conformeEmitente = false;
  int notas = 1000;               // SINF rows (and as many SINFEREG rows)
  int conhecimentos = 100;        // SICRTC rows (and SICTEREG rows)
  int clientes = 500;
  int transportadoras = 30;
  int motoristas = 20;
  int manifestos = 0;             // pending manifests in SIMDFE (with MDFEDOC and SIMDFELAC rows)
  int notasPorManifesto = 3;
  int lacresPorManifesto = 2;
  bool indices = true;            // the ERP's CDX indexes
  unsigned semente = 1;
};

// Throws vk::store::EDbf (or std::invalid_argument for bad options) with a Portuguese message.
void GeraPastaEmpresa(const TOpcoesGerador& opcoes);

// Check digits and keys, as the authorizer verifies them.
bool CnpjValido(const std::string& cnpj);
std::string CompletaCnpj(const std::string& doze);  // 12 digits -> 14 with check digits
std::string CompletaCpf(const std::string& nove);   // 9 digits -> 11
// 43 digits -> 44 with the modulo-11 check digit of the access keys.
std::string CompletaChave(const std::string& quarentaETres);

}  // namespace vk::gerador
