#include "store/verificacao.h"

#include <algorithm>

#include "store/cdx.h"
#include "store/dbf.h"

namespace vk::store {
namespace {

std::string NomeArquivo(const std::string& caminho) {
  const size_t b = caminho.rfind('/');
  return b == std::string::npos ? caminho : caminho.substr(b + 1);
}

bool Igual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Whether the recording changes keys of the tag.
bool Afetada(const TTagCdx& tag, const TGravacaoPrevista& p, const std::vector<TCampoInfo>& campos) {
  if (p.acrescenta) return true;
  const TExpressaoChave filtro(tag.Filtro(), campos);
  for (const auto& nome : p.campos) {
    int i = -1;
    for (size_t k = 0; k < campos.size(); ++k)
      if (!campos[k].sistema && Igual(campos[k].nome, nome)) i = static_cast<int>(k);
    if (i < 0) continue;  // reported by the check of the columns
    if (tag.Chave().Usa(i) || (!tag.Filtro().empty() && filtro.Usa(i))) return true;
  }
  return false;
}

void ConfereTabela(const std::string& pasta, const TGravacaoPrevista& p, int esperaMs) {
  TTabela t(pasta, p.tabela, p.cp);
  for (const auto& i : p.indices) t.AbreIndice(i);
  const std::string caminho = t.CaminhoArquivo();  // a missing table is EDbf as it is
  try {
    t.Open(TModoAbertura::Compartilhado);
  } catch (const ERegistroEmUso&) {
    throw;
  } catch (const EDbf& e) {
    throw ETabelaDanificada(e.what());  // the engine's messages name the file and the cause
  }
  for (const auto& nome : p.campos)
    if (t.Arquivo().IndiceCampo(nome) < 0)
      throw EDbf("Campo " + nome + " não encontrado na tabela " + NomeArquivo(caminho) + ".");
  t.ConfereIntegridade(esperaMs);
  TArquivoDbf& arq = t.Arquivo();
  try {
    const uint32_t n = arq.ReleCabecalho();
    std::vector<char> reg(arq.TamRegistro());
    if (n > 0) {
      arq.LeRegistro(1, reg.data());
      arq.LeRegistro(n, reg.data());
    }
  } catch (const EDbf& e) {
    throw ETabelaDanificada(e.what());
  }
  for (const auto& idx : t.Indices()) {
    for (size_t k = 0; k < idx->NumTags(); ++k) {
      TTagCdx& tag = idx->Tag(k);
      if (!Afetada(tag, p, arq.Campos())) continue;
      if (!tag.Mantivel())
        throw EDbf("Não é possível gravar na tabela " + p.tabela + ": a chave \"" + tag.Expressao() + "\" da tag " +
                   tag.Nome() + " do índice " + idx->Caminho() +
                   " não pode ser calculada por este programa, e o índice ficaria desatualizado.");
      uint32_t chaves = 0;
      try {
        tag.Percorre([&](const TEntradaCdx&) {
          ++chaves;
          return true;
        });
      } catch (const EDbf& e) {
        throw ETabelaDanificada(e.what());
      }
      // Every record has its key in a tag without FOR condition (deleted ones too); a UNIQUE tag
      // has at most one per record. Our own index files are rebuilt when they fall behind.
      if (idx->ConfereContagem()) continue;
      const auto confere = [&] {
        const uint32_t registros = arq.ReleCabecalho();
        return tag.Unico() ? chaves <= registros : chaves == registros;
      };
      if (confere()) continue;
      // An append of another user between the two counts: count again with appends held off.
      if (!arq.TravaCabecalho(esperaMs)) continue;
      try {
        chaves = tag.ContaChaves();
      } catch (...) {
        arq.DestravaCabecalho();
        throw;
      }
      const bool ok = confere();
      arq.DestravaCabecalho();
      if (!ok) throw EIndiceDivergente(idx->Caminho(), caminho);
    }
  }
}

}  // namespace

void ConfereGravacao(const std::string& pasta, const std::vector<TGravacaoPrevista>& previstas, int esperaMs) {
  for (const auto& p : previstas) ConfereTabela(pasta, p, esperaMs);
}

}  // namespace vk::store
