/* A full disk on chosen files only, for the tests that run the real program: preloaded
 * (LD_PRELOAD), it makes write() or fsync() fail with ENOSPC on a descriptor whose path matches a
 * pattern, and only for the content asked for. A strace injection counts calls per thread and
 * cannot name a temporary file whose name is drawn at run time; this can.
 *
 *   VK_FALHA_DISCO_PADRAO    fnmatch(3) pattern for the descriptor's path (required)
 *   VK_FALHA_DISCO_CONTEUDO  only a write whose buffer contains this text counts (default: any)
 *   VK_FALHA_DISCO_CHAMADA   "write" (default): that write fails;
 *                            "fsync": the write passes, the next fsync/fdatasync of the file fails
 *   VK_FALHA_DISCO_POSICAO   only a positioned write (pwrite) at this offset counts (default: any
 *                            write); 1 is the date of last update in a table's header
 *   VK_FALHA_DISCO_REGISTRO  file to which each failed call appends "<call> <path>\n"
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*escrita_t)(int, const void*, size_t);
typedef int (*descritor_t)(int);

enum { kMaxDescritores = 4096 };
/* Descriptors that took the chosen content and whose next fsync must fail ("fsync" mode). */
static volatile unsigned char marcados[kMaxDescritores];

static void* Real(const char* nome) { return dlsym(RTLD_NEXT, nome); }

static int Caminho(int fd, char* caminho, size_t tamanho) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, caminho, tamanho - 1);
  if (n <= 0) return 0;
  caminho[n] = '\0';
  return 1;
}

static int Casa(int fd, char* caminho, size_t tamanho) {
  const char* padrao = getenv("VK_FALHA_DISCO_PADRAO");
  if (!padrao || !*padrao || fd < 0) return 0;
  return Caminho(fd, caminho, tamanho) && fnmatch(padrao, caminho, 0) == 0;
}

static int ModoFsync(void) {
  const char* c = getenv("VK_FALHA_DISCO_CHAMADA");
  return c && strcmp(c, "fsync") == 0;
}

static void Registrar(const char* chamada, const char* caminho) {
  const char* arquivo = getenv("VK_FALHA_DISCO_REGISTRO");
  if (!arquivo || !*arquivo) return;
  const int fd = open(arquivo, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char linha[4200];
  const int n = snprintf(linha, sizeof linha, "%s %s\n", chamada, caminho);
  static escrita_t escrever;
  if (!escrever) escrever = (escrita_t)Real("write");
  if (n > 0) escrever(fd, linha, (size_t)n < sizeof linha ? (size_t)n : sizeof linha - 1);
  ((descritor_t)Real("close"))(fd);
}

/* Whether this write fails now (1), or marks its descriptor for the next fsync. `posicao` is -1
 * for a write at the file's offset. */
static int Falha(const char* chamada, int fd, const void* dados, size_t n, long long posicao) {
  char caminho[4096];
  if (!Casa(fd, caminho, sizeof caminho)) return 0;
  const char* conteudo = getenv("VK_FALHA_DISCO_CONTEUDO");
  const char* onde = getenv("VK_FALHA_DISCO_POSICAO");
  if (onde && *onde && posicao != atoll(onde)) return 0;
  if (conteudo && *conteudo && !(dados && memmem(dados, n, conteudo, strlen(conteudo)))) return 0;
  if (ModoFsync()) {
    if (fd < kMaxDescritores) marcados[fd] = 1;
    return 0;
  }
  Registrar(chamada, caminho);
  errno = ENOSPC;
  return 1;
}

ssize_t write(int fd, const void* dados, size_t n) {
  static escrita_t real;
  if (!real) real = (escrita_t)Real("write");
  if (Falha("write", fd, dados, n, -1)) return -1;
  return real(fd, dados, n);
}

typedef ssize_t (*escrita_em_t)(int, const void*, size_t, off_t);

ssize_t pwrite(int fd, const void* dados, size_t n, off_t posicao) {
  static escrita_em_t real;
  if (!real) real = (escrita_em_t)Real("pwrite");
  if (Falha("pwrite", fd, dados, n, (long long)posicao)) return -1;
  return real(fd, dados, n, posicao);
}

ssize_t pwrite64(int fd, const void* dados, size_t n, off_t posicao) {
  static escrita_em_t real;
  if (!real) real = (escrita_em_t)Real("pwrite64");
  if (Falha("pwrite", fd, dados, n, (long long)posicao)) return -1;
  return real(fd, dados, n, posicao);
}

static int Sincronizar(const char* nome, int fd) {
  char caminho[4096];
  if (fd >= 0 && fd < kMaxDescritores && marcados[fd] && Caminho(fd, caminho, sizeof caminho)) {
    marcados[fd] = 0;
    Registrar(nome, caminho);
    errno = ENOSPC;
    return -1;
  }
  return ((descritor_t)Real(nome))(fd);
}

int fsync(int fd) { return Sincronizar("fsync", fd); }
int fdatasync(int fd) { return Sincronizar("fdatasync", fd); }

int close(int fd) {
  if (fd >= 0 && fd < kMaxDescritores) marcados[fd] = 0;
  return ((descritor_t)Real("close"))(fd);
}
