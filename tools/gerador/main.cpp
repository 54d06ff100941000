// mdfe-gerador: writes an ERP company folder for tests, demonstrations and benchmarks.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "tools/gerador/gerador_pasta.h"

namespace {

// Printed unchanged by --help or -h. The defaults it names are the same as those of
// TOpcoesGerador, so a changed default needs this text changed too.
const char* const kAjuda =
    "mdfe-gerador - gera uma pasta de empresa do ERP (tabelas DBF com índices CDX) e a pasta do sistema\n"
    "\n"
    "Uso: mdfe-gerador --firma PASTA --sistema PASTA [opções]\n"
    "\n"
    "  --firma PASTA            pasta da empresa (DADOSSIS, CLIENTES, SINF, SINFEREG, SICRTC, SICTEREG,\n"
    "                           SIESTTRA, SIMOTOR e as tabelas de manifesto)\n"
    "  --sistema PASTA          pasta do sistema (SICEP)\n"
    "  --cnpj CNPJ              CNPJ da empresa emitente, 14 dígitos (padrão 11222333000181)\n"
    "  --uf UF                  UF da empresa; o município é a capital (padrão SP, São Paulo 3550308)\n"
    "  --ambiente P|H           DADOSSIS.CFG_MDFE: P produção, H homologação (padrão H)\n"
    "  --sem-cte                DADOSSIS.CFG_CTE = N (a empresa não emite CT-e)\n"
    "  --notas N                notas fiscais em SINF e SINFEREG (padrão 1000; até milhões)\n"
    "  --conhecimentos N        conhecimentos em SICRTC e SICTEREG (padrão 100)\n"
    "  --clientes N             clientes (padrão 500, até 99999)\n"
    "  --transportadoras N      transportadoras/veículos em SIESTTRA (padrão 30)\n"
    "  --motoristas N           motoristas em SIMOTOR (padrão 20)\n"
    "  --manifestos N           manifestos pendentes (STATUS P) em SIMDFE, MDFEDOC e SIMDFELAC (padrão 0),\n"
    "                           com os dados do leiaute 3.00 (MDFE300; contratante e pagamento do frete em\n"
    "                           MDFECONT, MDFEPAG e MDFEPAGC na carga lotação); o seguro e o responsável\n"
    "                           técnico padrão da empresa ficam em MDFEEMP. Todos carregam no município\n"
    "                           da empresa e descarregam numa mesma UF, a dela ou uma vizinha (sem percurso)\n"
    "  --notas-por-manifesto N  NF-e de cada manifesto (padrão 3; mais um CT-e quando houver)\n"
    "  --lacres-por-manifesto N lacres de cada manifesto (padrão 2)\n"
    "  --sem-indices            não gera os índices CDX do ERP\n"
    "  --semente N              semente dos dados aleatórios (padrão 1)\n"
    "  --help                   esta ajuda\n";

// Takes only a whole decimal number from 0 to 100000000. For example, "12x" stops stoll at
// position 2 of 3 and is refused, and "-5" fails the range check. Every failure, including stoll's
// own exceptions, comes out as one invalid_argument that names the option and the value.
int Inteiro(const std::string& nome, const std::string& v) {
  try {
    size_t fim = 0;
    const long long n = std::stoll(v, &fim);
    // The bare std::exception only carries control to the catch below, which turns it into the
    // message with the option's name.
    if (fim != v.size() || n < 0 || n > 100000000) throw std::exception();
    return static_cast<int>(n);
  } catch (...) {
    throw std::invalid_argument("Valor inválido para --" + nome + ": " + v);
  }
}

}  // namespace

// Exits 0 after generating or showing help, 64 when a folder is missing, and 1 for any
// std::exception from parsing or generation.
int main(int argc, char** argv) {
  vk::gerador::TOpcoesGerador o;
  // Unlike the struct's default (false), the command line always asks for manifests that match
  // their issuer.
  o.conformeEmitente = true;  // the company folder is for sending
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Moves i past the value it returns, so the loop never reads a value as an option. An option
      // in last place with no value throws.
      auto valor = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument("Falta o valor de " + a);
        return argv[++i];
      };
      // Returns before the folder check, so --help works without --firma or --sistema. Options
      // after it are never read.
      if (a == "--help" || a == "-h") {
        std::cout << kAjuda;
        return 0;
      } else if (a == "--firma") o.pastaFirma = valor();
      else if (a == "--sistema") o.pastaSistema = valor();
      else if (a == "--cnpj") o.cnpj = valor();
      else if (a == "--uf") o.uf = valor();
      else if (a == "--ambiente") o.ambiente = valor();
      else if (a == "--sem-cte") o.emiteCTe = false;
      else if (a == "--notas") o.notas = Inteiro("notas", valor());
      else if (a == "--conhecimentos") o.conhecimentos = Inteiro("conhecimentos", valor());
      else if (a == "--clientes") o.clientes = Inteiro("clientes", valor());
      else if (a == "--transportadoras") o.transportadoras = Inteiro("transportadoras", valor());
      else if (a == "--motoristas") o.motoristas = Inteiro("motoristas", valor());
      else if (a == "--manifestos") o.manifestos = Inteiro("manifestos", valor());
      else if (a == "--notas-por-manifesto") o.notasPorManifesto = Inteiro("notas-por-manifesto", valor());
      else if (a == "--lacres-por-manifesto") o.lacresPorManifesto = Inteiro("lacres-por-manifesto", valor());
      else if (a == "--sem-indices") o.indices = false;
      else if (a == "--semente") o.semente = static_cast<unsigned>(Inteiro("semente", valor()));
      else throw std::invalid_argument("Opção desconhecida: " + a + " (mdfe-gerador --help)");
    }
    // Checked only after the whole loop, so the two options may come in any order.
    if (o.pastaFirma.empty() || o.pastaSistema.empty()) {
      std::cerr << "Informe --firma e --sistema (mdfe-gerador --help).\n";
      return 64;
    }
    // Times only the generation, not the parsing, and prints it in seconds.
    const auto inicio = std::chrono::steady_clock::now();
    vk::gerador::GeraPastaEmpresa(o);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    std::cout << "Pasta da empresa gerada em " << o.pastaFirma << " (" << s << " s)\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
