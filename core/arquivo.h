#pragma once
// Files that must survive a kill, a power cut or a full disk: written whole or not at all.
#include <filesystem>
#include <string>
#include <string_view>

namespace vk {

// Writes `conteudo` to `destino` through a uniquely named temporary file in the same folder, which
// is flushed to disk and renamed over the target; the folder is flushed too. On any failure the
// target is untouched (its old content, or no file), the temporary file is removed and an
// EVKException says which file and why ("Não foi possível gravar o arquivo X: <causa>").
// The permissions of an existing target are kept; a new file gets 0644 (less the umask), or
// `modoNovo` when given.
void GravarArquivoAtomico(const std::filesystem::path& destino, std::string_view conteudo,
                          int modoNovo = -1);

// Flushes a folder's entries to disk (after a rename or a new file in it). Errors are ignored:
// some file systems do not allow it.
void SincronizarPasta(const std::filesystem::path& pasta);

// The cause of a failed system call (errno) as the middle or end of a Portuguese sentence
// ("não há espaço livre no dispositivo"): the C library speaks English here, and its words would
// end the user's message.
std::string DescricaoErro(int codigo);

// Removes from `pasta` the temporary files GravarArquivoAtomico leaves when its process dies half-way
// (a kill, a power cut): hidden ".NAME.XXXXXX" files of a document (NAME ending in ".xml" or
// ".pdf"), of this user, last written before `antesDe` and held by no writer (each writer holds a
// lock on its file until the rename). Other files are left alone; failures are ignored. Returns how
// many were removed.
std::size_t RemoverTemporariosAbandonados(const std::filesystem::path& pasta,
                                          std::filesystem::file_time_type antesDe);

// The whole content of a file; throws EVKException naming the file and the cause when it cannot
// be read.
std::string LerArquivo(const std::filesystem::path& arquivo);

}  // namespace vk
