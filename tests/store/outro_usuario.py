#!/usr/bin/env python3
"""Another user of the company's tables, written without our engine: byte-range locks taken and
looked at with fcntl open-file-description locks, at the offsets the ERP uses.

  outro_usuario.py consulta ARQUIVO INICIO TAMANHO
      prints "livre", "compartilhada" or "exclusiva": the lock another descriptor holds on the range.
  outro_usuario.py segura ARQUIVO INICIO TAMANHO [DE TAMANHO_LIDO]
      takes an exclusive lock (failing at once if held), prints "travado", then waits for a line on
      stdin; on it prints the hex of TAMANHO_LIDO bytes read at DE (what the file held while locked),
      releases and prints "solto".
"""
import fcntl
import os
import struct
import sys

F_OFD_GETLK = getattr(fcntl, "F_OFD_GETLK", 36)
F_OFD_SETLK = getattr(fcntl, "F_OFD_SETLK", 37)


def flock(tipo, inicio, tamanho):
    # struct flock on Linux 64-bit: short l_type, short l_whence, off_t l_start, off_t l_len,
    # pid_t l_pid (0 for open-file-description locks), padded to 32 bytes.
    return struct.pack("@hhqqi4x", tipo, os.SEEK_SET, inicio, tamanho, 0)


def consulta(caminho, inicio, tamanho):
    fd = os.open(caminho, os.O_RDWR)
    r = fcntl.fcntl(fd, F_OFD_GETLK, flock(fcntl.F_WRLCK, inicio, tamanho))
    tipo = struct.unpack("@hhqqi4x", r)[0]
    os.close(fd)
    return {fcntl.F_UNLCK: "livre", fcntl.F_RDLCK: "compartilhada", fcntl.F_WRLCK: "exclusiva"}[tipo]


def segura(caminho, inicio, tamanho, de, lido):
    fd = os.open(caminho, os.O_RDWR)
    fcntl.fcntl(fd, F_OFD_SETLK, flock(fcntl.F_WRLCK, inicio, tamanho))
    print("travado", flush=True)
    sys.stdin.readline()
    print(os.pread(fd, lido, de).hex() if lido else "", flush=True)
    fcntl.fcntl(fd, F_OFD_SETLK, flock(fcntl.F_UNLCK, inicio, tamanho))
    print("solto", flush=True)
    os.close(fd)


def main():
    modo, caminho = sys.argv[1], sys.argv[2]
    inicio, tamanho = int(sys.argv[3], 0), int(sys.argv[4], 0)
    if modo == "consulta":
        print(consulta(caminho, inicio, tamanho))
    elif modo == "segura":
        extra = [int(a, 0) for a in sys.argv[5:7]] or [0, 0]
        segura(caminho, inicio, tamanho, *extra)
    else:
        sys.exit("modo desconhecido: " + modo)


if __name__ == "__main__":
    main()
