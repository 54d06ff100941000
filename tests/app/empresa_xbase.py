#!/usr/bin/env python3
"""Writes an ERP company folder the way a plain xBase tool would: dBase III files (signature 0x03),
no indexes, names in mixed case, Windows-1252 (ERP tables) and DOS 850 (manifest tables) text.

    empresa_xbase.py RAIZ     -> RAIZ/sis/sicep.dbf and RAIZ/sis/Firma1/*.dbf
"""
import datetime
import os
import struct
import sys


def escrever_dbf(caminho, campos, linhas, codificacao):
    """campos: [(nome, tipo, tamanho, decimais)]; linhas: [dict]"""
    hoje = datetime.date.today()
    tam_registro = 1 + sum(c[2] for c in campos)
    tam_cabecalho = 32 + 32 * len(campos) + 1
    with open(caminho, "wb") as f:
        f.write(struct.pack("<BBBBIHH20x", 0x03, hoje.year - 1900, hoje.month, hoje.day,
                            len(linhas), tam_cabecalho, tam_registro))
        for nome, tipo, tamanho, decimais in campos:
            f.write(struct.pack("<11sc4xBB14x", nome.upper().encode("ascii"), tipo.encode("ascii"),
                                tamanho, decimais))
        f.write(b"\x0d")
        for linha in linhas:
            f.write(b" ")
            for nome, tipo, tamanho, decimais in campos:
                valor = str(linha.get(nome, ""))
                if tipo == "N":
                    texto = (f"{float(valor):.{decimais}f}" if valor != "" else "").rjust(tamanho)
                    dados = texto.encode("ascii")
                elif tipo == "D":
                    dados = valor.encode("ascii").ljust(tamanho)  # yyyymmdd
                else:
                    dados = valor.encode(codificacao).ljust(tamanho)[:tamanho]
                f.write(dados)
        f.write(b"\x1a")


def digito_chave(base):
    soma, peso = 0, 2
    for c in reversed(base):
        soma += int(c) * peso
        peso = 2 if peso == 9 else peso + 1
    resto = soma % 11
    return "0" if resto < 2 else str(11 - resto)


def chave_nfe(numero):
    base = "35" + "2612" + "11222333000181" + "55" + "001" + f"{numero:09d}" + "1" + f"{numero * 31 + 7:08d}"
    return base + digito_chave(base)


def main():
    raiz = sys.argv[1]
    sis = os.path.join(raiz, "sis")
    firma = os.path.join(sis, "Firma1")
    os.makedirs(firma, exist_ok=True)
    w, d = "cp1252", "cp850"
    escrever_dbf(os.path.join(sis, "sicep.dbf"), [("COCEP", "C", 5, 0), ("COMUNICIPI", "C", 7, 0)],
                 [{"COCEP": "01310", "COMUNICIPI": "3550308"}, {"COCEP": "30130", "COMUNICIPI": "3106200"}], w)
    escrever_dbf(os.path.join(firma, "DadosSis.dbf"),
                 [("CGC", "C", 18, 0), ("CFG_MDFE", "C", 1, 0), ("CFG_CTE", "C", 1, 0), ("INSEST", "C", 15, 0),
                  ("EMPRESA", "C", 50, 0), ("CEP", "C", 9, 0), ("END", "C", 50, 0), ("NUMERO", "C", 6, 0),
                  ("COMPL", "C", 20, 0), ("BAIRRO", "C", 30, 0), ("CIDADE", "C", 30, 0), ("UF", "C", 2, 0),
                  ("TELEFONE", "C", 15, 0), ("EMAIL", "C", 50, 0), ("RNTRC", "C", 8, 0), ("MDFE_SER", "C", 3, 0)],
                 [{"CGC": "11222333000181", "CFG_MDFE": "H", "CFG_CTE": "N", "INSEST": "111222333444",
                   "EMPRESA": "TRANSPORTES PAULISTA LTDA", "CEP": "01310-100", "END": "AVENIDA PAULISTA",
                   "NUMERO": "900", "BAIRRO": "BELA VISTA", "CIDADE": "SÃO PAULO", "UF": "SP",
                   "TELEFONE": "1130000000", "RNTRC": "87654321", "MDFE_SER": "1"}], w)
    escrever_dbf(os.path.join(firma, "clientes.dbf"),
                 [("CODIGO_CLI", "C", 5, 0), ("NOME_CLI", "C", 40, 0), ("ESTADO_CLI", "C", 2, 0),
                  ("CIDADE_CLI", "C", 30, 0), ("CEP_CLI", "C", 9, 0)],
                 [{"CODIGO_CLI": "00010", "NOME_CLI": "COMÉRCIO MINEIRO LTDA", "ESTADO_CLI": "MG",
                   "CIDADE_CLI": "BELO HORIZONTE", "CEP_CLI": "30130-010"}], w)
    notas = [41, 42, 43]
    escrever_dbf(os.path.join(firma, "Sinf.DBF"),
                 [("CODIGO_NF", "C", 6, 0), ("SERIE_NF", "C", 3, 0), ("CODCLI_NF", "C", 5, 0),
                  ("CODFISCAL", "C", 5, 0), ("NF_CAN", "C", 1, 0), ("NF_CONTIG", "C", 1, 0),
                  ("CODTRANS", "C", 4, 0), ("VRTOTAL_NF", "N", 14, 2), ("PBRUTO", "N", 12, 3),
                  ("NO_MDFE", "C", 9, 0), ("CHAVECONT", "C", 36, 0)],
                 [{"CODIGO_NF": f"{n:06d}", "SERIE_NF": "1", "CODCLI_NF": "00010", "CODFISCAL": "6.102",
                   "NF_CAN": "", "NF_CONTIG": "N", "CODTRANS": "0007", "VRTOTAL_NF": "2500.00", "PBRUTO": "300"}
                  for n in notas], w)
    escrever_dbf(os.path.join(firma, "sinfereg.dbf"),
                 [("CODIGO_NF", "C", 9, 0), ("SERIE_NF", "C", 3, 0), ("CHAVE", "C", 44, 0)],
                 [{"CODIGO_NF": f"000{n:06d}", "SERIE_NF": "1", "CHAVE": chave_nfe(n)} for n in notas], w)
    escrever_dbf(os.path.join(firma, "sicrtc.dbf"),
                 [("CODIGO_CRT", "C", 6, 0), ("SERIE_CRT", "C", 3, 0), ("REMETENTE", "C", 5, 0),
                  ("DESTINATA", "C", 5, 0), ("CTE_CONTIG", "C", 1, 0), ("PLACA_TRA", "C", 8, 0),
                  ("COD_TRANS", "C", 4, 0), ("CRTC_CAN", "C", 1, 0), ("VR_PRESTA", "N", 12, 2),
                  ("PESO", "N", 12, 2), ("VALOR", "N", 12, 2), ("NO_MDFE", "C", 9, 0), ("CHAVECONT", "C", 36, 0)],
                 [], w)
    escrever_dbf(os.path.join(firma, "sictereg.dbf"),
                 [("CODIGO_CTE", "C", 9, 0), ("SERIE_CTE", "C", 3, 0), ("CHAVE", "C", 44, 0)], [], w)
    escrever_dbf(os.path.join(firma, "SiEstTra.dbf"),
                 [("CODIGO_TRA", "C", 4, 0), ("PLACA_TRA", "C", 8, 0), ("TP_UN_TRA", "C", 1, 0),
                  ("CGC_TRA", "C", 18, 0), ("INSC_TRA", "C", 15, 0), ("RNTRC", "C", 8, 0),
                  ("NOME_TRA", "C", 40, 0), ("ESTADO_TRA", "C", 2, 0)],
                 [{"CODIGO_TRA": "0007", "PLACA_TRA": "DEF-5678", "TP_UN_TRA": "1", "CGC_TRA": "11222333000181",
                   "INSC_TRA": "111222333444", "RNTRC": "87654321", "NOME_TRA": "TRANSPORTES PAULISTA LTDA",
                   "ESTADO_TRA": "SP"}], w)
    escrever_dbf(os.path.join(firma, "simotor.dbf"),
                 [("CODIGO_MOT", "C", 5, 0), ("NOME_MOT", "C", 40, 0), ("CPF", "C", 14, 0)],
                 [{"CODIGO_MOT": "00003", "NOME_MOT": "JOÃO DAS ESTRADAS", "CPF": "529.982.247-25"}], w)
    escrever_dbf(os.path.join(firma, "simdfe.dbf"),
                 [("CODIGO_MD", "C", 9, 0), ("TP_EMIT", "N", 1, 0), ("SERIE", "C", 3, 0), ("CODCHAVE", "C", 8, 0),
                  ("DV", "N", 1, 0), ("STATUS", "C", 1, 0), ("MODAL", "N", 1, 0), ("DT_EMI", "D", 8, 0),
                  ("HS_EMI", "C", 8, 0), ("FORMA_EMI", "N", 1, 0), ("VERSAO", "C", 20, 0), ("UF_INI", "C", 2, 0),
                  ("UF_FIM", "C", 2, 0), ("COD_EMIT", "C", 10, 0), ("QCTE", "N", 4, 0), ("QCT", "N", 4, 0),
                  ("QNFE", "N", 4, 0), ("QNF", "N", 4, 0), ("QMDFE", "N", 4, 0), ("VCARGA", "N", 13, 2),
                  ("CUNID", "C", 2, 0), ("QCARGA", "N", 11, 4), ("INFADIC", "C", 100, 0), ("INFCPL", "C", 100, 0),
                  ("RECIBO_MD", "C", 40, 0), ("CD_RET_MD", "C", 4, 0), ("COD_MOTOR", "C", 5, 0)],
                 [{"CODIGO_MD": "000000077", "TP_EMIT": "2", "SERIE": "002", "STATUS": "P", "MODAL": "1",
                   "DT_EMI": "20261216", "HS_EMI": "10:00:00", "FORMA_EMI": "1", "UF_INI": "SP", "UF_FIM": "MG",
                   "QNFE": "2", "VCARGA": "5000.00", "CUNID": "KG", "QCARGA": "600", "INFCPL": "ENTREGA ÚNICA",
                   "COD_MOTOR": "00003"},
                  {"CODIGO_MD": "000000078", "TP_EMIT": "2", "SERIE": "002", "STATUS": "P", "MODAL": "1",
                   "DT_EMI": "20261216", "HS_EMI": "11:00:00", "FORMA_EMI": "1", "UF_INI": "SP", "UF_FIM": "MG",
                   "QNFE": "1", "VCARGA": "2500.00", "CUNID": "KG", "QCARGA": "300", "COD_MOTOR": "00003"}], d)
    escrever_dbf(os.path.join(firma, "mdfedoc.dbf"),
                 [("CODIGO_MD", "C", 9, 0), ("TP_DOC", "N", 1, 0), ("COD_DOC", "C", 6, 0), ("SERIE_DOC", "C", 3, 0),
                  ("REM_DOC", "C", 5, 0), ("DEST_DOC", "C", 5, 0), ("VR_DOC", "N", 12, 2), ("PESO_DOC", "N", 12, 2)],
                 [{"CODIGO_MD": "000000077" if n < 43 else "000000078", "TP_DOC": "1", "COD_DOC": f"{n:06d}",
                   "SERIE_DOC": "1", "DEST_DOC": "00010", "VR_DOC": "2500", "PESO_DOC": "300"} for n in notas], d)
    escrever_dbf(os.path.join(firma, "simdfelac.dbf"),
                 [("CODIGO", "C", 6, 0), ("CODIGO_MD", "C", 9, 0), ("NLACRE", "C", 20, 0)],
                 [{"CODIGO": "1", "CODIGO_MD": "000000077", "NLACRE": "SELO-77"}], d)


if __name__ == "__main__":
    main()
