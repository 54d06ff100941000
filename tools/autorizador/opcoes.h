#pragma once
// Command line of mdfe-autorizador.
#include <cstddef>
#include <string>
#include <vector>

namespace vk::autorizador {

enum class TFalha {
  Nenhuma, Atraso, Http500, Conexao, Malformado, Truncado, LoteNunca, OutraChave, ProtocolosTrocados, Enorme,
  // Answers that are well formed but not this request's (tools/autorizador/adulteracao.h).
  OutroDigval, DhRecbtoInvalido, OutroAmbiente, EventoSemChave, EventoOutroTipo, EventoOutraSeq
};

// Size of the answer of the "enorme" fault: above the clients' default limit of 5 MiB.
inline constexpr size_t kTamanhoEnorme = 6u * 1024u * 1024u;

struct TOpcoes {
  int porta = 0;                 // 0: any free port, printed as "porta N"
  std::string certificado;       // server certificate (PEM)
  std::string chave;             // its private key (PEM)
  std::string caClientes;        // CA the client certificates must chain to (PEM)
  std::string dados;             // state folder; empty keeps the state in memory
  std::string log;               // folder for every request and response; empty: no log
  std::string schemas;           // schema folder; empty: the default one
  int respostas105 = 0;          // "lot in processing" answers before the result
  int ambiente = 2;              // 1 production, 2 homologation
  TFalha falha = TFalha::Nenhuma;
  int atrasoMs = 1000;
  std::string falhaServico;      // restricts the fault to one service; empty: all
  int falhaVezes = 0;            // applies the fault to the first N requests only; 0: always
  int desvioRelogio = 0;         // seconds added to the system clock for every time it reads
  bool ajuda = false;
};

// Raises std::invalid_argument with a message for the user.
TOpcoes LerOpcoes(const std::vector<std::string>& args);
std::string TextoAjuda();
const char* NomeFalha(TFalha f);

}  // namespace vk::autorizador
