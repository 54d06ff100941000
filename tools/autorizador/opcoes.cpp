/*
 * Turns the command line of the local MDF-e authorizer into a TOpcoes, and supplies the help text
 * and the printable name of each fault. LerOpcoes walks the arguments once and accepts both
 * "--name=value" and "--name value". It converts numbers through Numero, each with its own range,
 * and fault names through Falha. After the loop it checks that the three TLS files were given
 * unless help was asked. Every refusal is a std::invalid_argument whose message is meant for the
 * user, and NomeFalha gives back the same spelling --falha accepts for every fault but Nenhuma.
 */
#include "tools/autorizador/opcoes.h"

#include <charconv>
#include <stdexcept>

#include "tools/autorizador/regras_conteudo.h"

namespace vk::autorizador {
namespace {

// Parses the whole of `valor` as a decimal int inside [minimo, maximo]. An empty string, a leading
// '+' or space, overflow of int and any value out of range all throw with the allowed range in the
// message.
int Numero(const std::string& opcao, const std::string& valor, int minimo, int maximo) {
  int n = 0;
  const auto [fim, erro] = std::from_chars(valor.data(), valor.data() + valor.size(), n);
  // The end check refuses partial numbers: for "80x" from_chars stops at 'x' and reports success
  // with n = 80, so only fim shows the trailing text.
  if (erro != std::errc() || fim != valor.data() + valor.size() || n < minimo || n > maximo)
    throw std::invalid_argument("Valor inválido para --" + opcao + ": \"" + valor + "\" (use um número de " +
                                std::to_string(minimo) + " a " + std::to_string(maximo) + ")");
  return n;
}

// Linear, exact and case-sensitive search of the accepted spellings, so "HTTP500" throws. Nenhuma
// has no spelling, so the option can only switch a fault on.
TFalha Falha(const std::string& v) {
  static const std::pair<const char*, TFalha> kFalhas[] = {
      {"atraso", TFalha::Atraso},         {"http500", TFalha::Http500},   {"conexao", TFalha::Conexao},
      {"malformado", TFalha::Malformado}, {"truncado", TFalha::Truncado}, {"lote-nunca", TFalha::LoteNunca},
      {"outra-chave", TFalha::OutraChave}, {"protocolos-trocados", TFalha::ProtocolosTrocados},
      {"enorme", TFalha::Enorme},         {"outro-digval", TFalha::OutroDigval},
      {"dhrecbto-invalido", TFalha::DhRecbtoInvalido}, {"outro-ambiente", TFalha::OutroAmbiente},
      {"evento-sem-chave", TFalha::EventoSemChave}, {"evento-outro-tipo", TFalha::EventoOutroTipo},
      {"evento-outra-seq", TFalha::EventoOutraSeq}};
  for (const auto& [nome, f] : kFalhas)
    if (v == nome) return f;
  throw std::invalid_argument("Falha desconhecida: \"" + v +
                              "\" (use atraso, http500, conexao, malformado, truncado, lote-nunca, outra-chave, "
                              "protocolos-trocados ou enorme)");
}

}  // namespace

// Maps each fault to its --falha spelling. Nenhuma, and any value outside the listed cases, ends
// at "nenhuma", which Falha does not accept back.
const char* NomeFalha(TFalha f) {
  switch (f) {
    case TFalha::Atraso: return "atraso";
    case TFalha::Http500: return "http500";
    case TFalha::Conexao: return "conexao";
    case TFalha::Malformado: return "malformado";
    case TFalha::Truncado: return "truncado";
    case TFalha::LoteNunca: return "lote-nunca";
    case TFalha::OutraChave: return "outra-chave";
    case TFalha::ProtocolosTrocados: return "protocolos-trocados";
    case TFalha::Enorme: return "enorme";
    case TFalha::OutroDigval: return "outro-digval";
    case TFalha::DhRecbtoInvalido: return "dhrecbto-invalido";
    case TFalha::OutroAmbiente: return "outro-ambiente";
    case TFalha::EventoSemChave: return "evento-sem-chave";
    case TFalha::EventoOutroTipo: return "evento-outro-tipo";
    case TFalha::EventoOutraSeq: return "evento-outra-seq";
    case TFalha::Nenhuma: break;
  }
  return "nenhuma";
}

// Each option just assigns its field, so a repeated option keeps its last value; options absent
// from args keep the defaults declared in TOpcoes.
TOpcoes LerOpcoes(const std::vector<std::string>& args) {
  TOpcoes o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string nome = args[i];
    // Help flags take no value and do not end the loop, so the options after them are still parsed
    // and can still throw.
    if (nome == "--help" || nome == "-h" || nome == "--ajuda") {
      o.ajuda = true;
      continue;
    }
    // A bare word, or any single-dash flag other than -h, is refused before any value is read.
    if (nome.rfind("--", 0) != 0) throw std::invalid_argument("Argumento inesperado: \"" + nome + "\"");
    nome.erase(0, 2);
    std::string valor;
    // The value is everything after the first '=', possibly empty or holding more '=': "--log=a=b"
    // gives nome "log" and valor "a=b".
    if (const auto eq = nome.find('='); eq != std::string::npos) {
      valor = nome.substr(eq + 1);
      nome.resize(eq);
    } else {
      // Otherwise the next argument is taken as the value even when it starts with "--", so
      // "--dados --porta" sets dados to "--porta".
      if (i + 1 >= args.size()) throw std::invalid_argument("Falta o valor de --" + nome);
      valor = args[++i];
    }
    // 0 is allowed and means any free port; desvio-relogio below spans ±864000 seconds, that is
    // ten days.
    if (nome == "porta") o.porta = Numero(nome, valor, 0, 65535);
    else if (nome == "cert") o.certificado = valor;
    else if (nome == "chave") o.chave = valor;
    else if (nome == "ca-clientes") o.caClientes = valor;
    else if (nome == "dados") o.dados = valor;
    else if (nome == "log") o.log = valor;
    else if (nome == "schemas") o.schemas = valor;
    else if (nome == "respostas-105") o.respostas105 = Numero(nome, valor, 0, 1000000);
    else if (nome == "ambiente") o.ambiente = Numero(nome, valor, 1, 2);
    else if (nome == "falha") o.falha = Falha(valor);
    else if (nome == "atraso-ms") o.atrasoMs = Numero(nome, valor, 0, 600000);
    else if (nome == "falha-servico") {
      // The name is only checked against this fixed list here. TServidor::FalhaAtinge later
      // compares it with each service's apelido.
      if (valor != "status" && valor != "recepcao" && valor != "retrecepcao" && valor != "consulta" && valor != "evento" &&
          valor != "recepcaosinc" && valor != "naoencerrados")
        throw std::invalid_argument("Serviço desconhecido para --falha-servico: \"" + valor +
                                    "\" (use status, recepcao, retrecepcao, consulta, evento, recepcaosinc ou naoencerrados)");
      o.falhaServico = valor;
    } else if (nome == "falha-vezes") o.falhaVezes = Numero(nome, valor, 0, 1000000);
    else if (nome == "desvio-relogio") o.desvioRelogio = Numero(nome, valor, -864000, 864000);
    else throw std::invalid_argument("Opção desconhecida: --" + nome);
  }
  // "--help" alone succeeds. Otherwise the three TLS paths must be non-empty, but whether the
  // files exist is left to TServidor.
  if (!o.ajuda && (o.certificado.empty() || o.chave.empty() || o.caClientes.empty()))
    throw std::invalid_argument("Informe --cert, --chave e --ca-clientes (veja --help)");
  return o;
}

// The help text is followed by the content rules from TextoRegrasConteudo, so both lists are
// printed from one call.
std::string TextoAjuda() {
  return std::string(R"(Uso: mdfe-autorizador --cert ARQUIVO --chave ARQUIVO --ca-clientes ARQUIVO [opções]

Autorizador local de MDF-e, leiautes 1.00 e 3.00: servidor HTTPS (SOAP 1.2) em 127.0.0.1 com os
serviços de status, recepção de lote, retorno do lote, recepção síncrona (3.00), consulta da
situação, eventos e consulta de não encerrados (3.00). Exige certificado de
cliente emitido pela AC de --ca-clientes. Escreve "porta N" (com --porta 0) e depois "pronto"
quando já aceita conexões; termina com SIGTERM ou SIGINT.

Opções:
  --porta N            porta TCP; 0 (padrão) escolhe uma porta livre e a escreve como "porta N"
  --cert ARQUIVO       certificado do servidor (PEM; pode trazer a cadeia)
  --chave ARQUIVO      chave privada do servidor (PEM)
  --ca-clientes ARQUIVO
                       AC (PEM) dos certificados de cliente e de assinatura aceitos; cliente sem
                       certificado ou com certificado de outra AC tem o handshake TLS recusado
  --dados PASTA        pasta do estado (autorizador.db, SQLite); sem ela o estado fica só na memória
  --log PASTA          grava cada pedido e cada resposta em PASTA (NNNNNN-servico-ped.xml/-ret.xml)
  --schemas PASTA      pasta dos schemas oficiais (padrão: Schemas ao lado do programa)
  --ambiente 1|2       ambiente atendido: 1 produção, 2 homologação (padrão 2); mensagem de outro
                       ambiente é rejeitada com 252
  --respostas-105 N    o retorno do lote responde 105 (em processamento) N vezes antes do
                       resultado 104 (padrão 0: a primeira consulta já traz o resultado)
  --falha TIPO         injeta uma falha:
                         atraso      responde depois de --atraso-ms milissegundos
                         http500     responde HTTP 500 com SOAP Fault, sem processar o pedido
                         conexao     processa o pedido e derruba a conexão sem responder
                         malformado  processa e responde um XML mal formado (sem marcas de fim)
                         truncado    processa e envia só metade do corpo anunciado, e fecha
                         lote-nunca  o retorno do lote responde sempre 105
                         outra-chave processa e troca a chave (chMDFe) de cada protocolo da
                                     resposta pela de outro MDF-e
                         protocolos-trocados
                                     processa e põe, antes do protocolo verdadeiro, outro de outra
                                     chave e com outro número
                         enorme      processa e responde um corpo de 6 MiB (o resultado seguido de
                                     um comentário XML)
                         outro-digval
                                     processa e troca o digVal de cada protocolo por outro resumo
                         dhrecbto-invalido
                                     processa e põe "garbage" no dhRecbto de cada protocolo
                         outro-ambiente
                                     processa e troca o tpAmb da resposta pelo do outro ambiente
                         evento-sem-chave
                                     processa e tira o chMDFe da resposta ao evento
                         evento-outro-tipo
                                     processa e troca o tpEvento da resposta ao evento (110111 por
                                     110112 e qualquer outro por 110111)
                         evento-outra-seq
                                     processa e soma 1 ao nSeqEvento da resposta ao evento
  --atraso-ms N        atraso da falha "atraso" (padrão 1000)
  --falha-servico S    aplica a falha só ao serviço S: status, recepcao, retrecepcao, consulta, evento,
                       recepcaosinc, naoencerrados
  --falha-vezes N      aplica a falha só aos N primeiros pedidos atingidos (padrão 0: sempre)
  --desvio-relogio S   o relógio do autorizador anda S segundos à frente (negativo: atrás) do
                       relógio do sistema, em tudo o que ele data e confere (padrão 0)
  --help               mostra este texto

Caminhos atendidos (POST, Content-Type application/soap+xml):
  /ws/MDFeStatusServico/MDFeStatusServico.asmx       consStatServMDFe -> mdfeStatusServicoMDFResult
  /ws/MDFerecepcao/MDFeRecepcao.asmx                 enviMDFe         -> mdfeRecepcaoLoteResult
  /ws/MDFeRetRecepcao/MDFeRetRecepcao.asmx           consReciMDFe     -> mdfeRetRecepcaoResult
  /ws/MDFeConsulta/MDFeConsulta.asmx                 consSitMDFe      -> mdfeConsultaMDFResult
  /ws/MDFeRecepcaoEvento/MDFeRecepcaoEvento.asmx     eventoMDFe       -> mdfeRecepcaoEventoResult
)") + TextoRegrasConteudo();
}

}  // namespace vk::autorizador
