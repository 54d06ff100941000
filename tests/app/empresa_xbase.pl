#!/usr/bin/perl
# Writes an ERP company folder with the Perl XBase module, an xBase implementation independent of
# ours: dBase III files as that module makes them (no indexes, two-digit year in the header,
# language byte 0x03 Windows 1252 for the ERP tables, 0x02 DOS 850 for the manifest tables), file
# names in mixed case. Exit status 2 with the module's message on error.
#
#   empresa_xbase.pl RAIZ                  -> RAIZ/sis/sicep.dbf and RAIZ/sis/Firma1/*.dbf
#   empresa_xbase.pl registros ARQ.DBF CP  -> the table as the module reads it: a line with the
#                                             column names, then per record DELETED(0/1) and the
#                                             values (text without trailing blanks, in UTF-8);
#                                             TAB-separated, "\" TAB LF inside a value as \\ \t \n
#
# The company issues NF-e and CT-e; the manifests are pending, in series 002: 77 (carrier of its own
# cargo) carries invoices 41 and 42 and seal SELO-77, 78 invoice 43, and 79 (carrier) CT-e 501.
use strict;
use warnings;
use utf8;
use Encode qw(decode encode);
use File::Path qw(make_path);
use XBase;

sub falha { print STDERR "empresa_xbase: @_\n"; exit 2; }

sub digito_chave {
    my ($base) = @_;
    my ($soma, $peso) = (0, 2);
    for my $c (reverse split //, $base) {
        $soma += $c * $peso;
        $peso = $peso == 9 ? 2 : $peso + 1;
    }
    my $resto = $soma % 11;
    return $resto < 2 ? '0' : 11 - $resto;
}

sub chave {
    my ($modelo, $numero) = @_;
    my $base = '35' . '2612' . '11222333000181' . $modelo . '001' . sprintf('%09d', $numero) . '1'
        . sprintf('%08d', $numero * 31 + 7);
    return $base . digito_chave($base);
}

# Creates PASTA/NOME (the module adds ".dbf"; a final name with another extension case is reached
# by renaming the closed file) with fields [NAME, TYPE, WIDTH, DECIMALS] and rows given as hashes
# of UTF-8 texts; text goes into the file in code page CP.
sub tabela {
    my ($pasta, $arquivo, $cp, $campos, @linhas) = @_;
    (my $base = $arquivo) =~ s/\.dbf$//i;
    my $t = XBase->create(name => "$pasta/$base", codepage => ($cp eq 'cp850' ? 0x02 : 0x03),
                          field_names => [map { $_->[0] } @$campos], field_types => [map { $_->[1] } @$campos],
                          field_lengths => [map { $_->[2] } @$campos], field_decimals => [map { $_->[3] } @$campos])
        or falha(XBase->errstr);
    for my $l (@linhas) {
        my @v = map {
            my $v = $l->{$_->[0]};
            !defined $v || $v eq '' ? undef : $_->[1] eq 'C' ? encode($cp, $v, Encode::FB_CROAK) : $v;
        } @$campos;
        $t->set_record($t->last_record + 1, @v) or falha($t->errstr);
    }
    $t->close or falha($t->errstr);
    if ("$base.dbf" ne $arquivo) {
        rename("$pasta/$base.dbf", "$pasta/$arquivo") or falha("$arquivo: $!");
    }
}

sub escapa {
    my $v = shift // '';
    $v =~ s/\\/\\\\/g;
    $v =~ s/\t/\\t/g;
    $v =~ s/\n/\\n/g;
    return $v;
}

sub registros {
    my ($arq, $cp) = @_;
    my $t = XBase->new(name => $arq) or falha(XBase->errstr);
    my @tipos = $t->field_types;
    binmode STDOUT, ':raw';
    print join("\t", $t->field_names), "\n";
    for my $r (0 .. $t->last_record) {
        my ($apagado, @v) = $t->get_record($r);
        falha($t->errstr) unless defined $apagado;
        for my $i (0 .. $#v) {
            next unless defined $v[$i] && $tipos[$i] eq 'C';
            $v[$i] =~ s/ +$//;
            $v[$i] = encode('UTF-8', decode($cp, $v[$i], Encode::FB_CROAK));
        }
        print join("\t", $apagado ? 1 : 0, map { escapa($_) } @v), "\n";
    }
    $t->close;
}

if (@ARGV && $ARGV[0] eq 'registros') {
    registros(@ARGV[1, 2]);
    exit 0;
}

my $raiz = shift @ARGV // falha('pasta ausente');
my $sis = "$raiz/sis";
my $firma = "$sis/Firma1";
make_path($firma);
my ($w, $d) = ('cp1252', 'cp850');

tabela($sis, 'sicep.dbf', $w, [['COCEP', 'C', 5, 0], ['COMUNICIPI', 'C', 7, 0]],
       {COCEP => '01310', COMUNICIPI => '3550308'}, {COCEP => '30130', COMUNICIPI => '3106200'});
tabela($firma, 'DadosSis.dbf', $w,
       [['CGC', 'C', 18, 0], ['CFG_MDFE', 'C', 1, 0], ['CFG_CTE', 'C', 1, 0], ['INSEST', 'C', 15, 0],
        ['EMPRESA', 'C', 50, 0], ['CEP', 'C', 9, 0], ['END', 'C', 50, 0], ['NUMERO', 'C', 6, 0],
        ['COMPL', 'C', 20, 0], ['BAIRRO', 'C', 30, 0], ['CIDADE', 'C', 30, 0], ['UF', 'C', 2, 0],
        ['TELEFONE', 'C', 15, 0], ['EMAIL', 'C', 50, 0], ['RNTRC', 'C', 8, 0], ['MDFE_SER', 'C', 3, 0]],
       {CGC => '11222333000181', CFG_MDFE => 'H', CFG_CTE => 'S', INSEST => '111222333444',
        EMPRESA => 'TRANSPORTES PAULISTA LTDA', CEP => '01310-100', END => 'AVENIDA PAULISTA', NUMERO => '900',
        BAIRRO => 'BELA VISTA', CIDADE => 'SÃO PAULO', UF => 'SP', TELEFONE => '1130000000', RNTRC => '87654321',
        MDFE_SER => '1'});
tabela($firma, 'clientes.dbf', $w,
       [['CODIGO_CLI', 'C', 5, 0], ['NOME_CLI', 'C', 40, 0], ['ESTADO_CLI', 'C', 2, 0], ['CIDADE_CLI', 'C', 30, 0],
        ['CEP_CLI', 'C', 9, 0]],
       {CODIGO_CLI => '00010', NOME_CLI => 'COMÉRCIO MINEIRO LTDA', ESTADO_CLI => 'MG',
        CIDADE_CLI => 'BELO HORIZONTE', CEP_CLI => '30130-010'});
my @notas = (41, 42, 43);
tabela($firma, 'Sinf.DBF', $w,
       [['CODIGO_NF', 'C', 6, 0], ['SERIE_NF', 'C', 3, 0], ['CODCLI_NF', 'C', 5, 0], ['CODFISCAL', 'C', 5, 0],
        ['NF_CAN', 'C', 1, 0], ['NF_CONTIG', 'C', 1, 0], ['CODTRANS', 'C', 4, 0], ['VRTOTAL_NF', 'N', 14, 2],
        ['PBRUTO', 'N', 12, 3], ['NO_MDFE', 'C', 9, 0], ['CHAVECONT', 'C', 36, 0]],
       map { +{CODIGO_NF => sprintf('%06d', $_), SERIE_NF => '1', CODCLI_NF => '00010', CODFISCAL => '6.102',
              NF_CONTIG => 'N', CODTRANS => '0007', VRTOTAL_NF => '2500.00', PBRUTO => '300'} } @notas);
tabela($firma, 'sinfereg.dbf', $w, [['CODIGO_NF', 'C', 9, 0], ['SERIE_NF', 'C', 3, 0], ['CHAVE', 'C', 44, 0]],
       map { +{CODIGO_NF => sprintf('000%06d', $_), SERIE_NF => '1', CHAVE => chave('55', $_)} } @notas);
tabela($firma, 'sicrtc.dbf', $w,
       [['CODIGO_CRT', 'C', 6, 0], ['SERIE_CRT', 'C', 3, 0], ['REMETENTE', 'C', 5, 0], ['DESTINATA', 'C', 5, 0],
        ['CTE_CONTIG', 'C', 1, 0], ['PLACA_TRA', 'C', 8, 0], ['COD_TRANS', 'C', 4, 0], ['CRTC_CAN', 'C', 1, 0],
        ['VR_PRESTA', 'N', 12, 2], ['PESO', 'N', 12, 2], ['VALOR', 'N', 12, 2], ['NO_MDFE', 'C', 9, 0],
        ['CHAVECONT', 'C', 36, 0]],
       {CODIGO_CRT => '000501', SERIE_CRT => '1', REMETENTE => '00010', DESTINATA => '00010', CTE_CONTIG => 'N',
        PLACA_TRA => 'DEF-5678', COD_TRANS => '0007', VR_PRESTA => '150', PESO => '200', VALOR => '1800'});
tabela($firma, 'sictereg.dbf', $w, [['CODIGO_CTE', 'C', 9, 0], ['SERIE_CTE', 'C', 3, 0], ['CHAVE', 'C', 44, 0]],
       {CODIGO_CTE => '000000501', SERIE_CTE => '1', CHAVE => chave('57', 501)});
tabela($firma, 'SiEstTra.dbf', $w,
       [['CODIGO_TRA', 'C', 4, 0], ['PLACA_TRA', 'C', 8, 0], ['TP_UN_TRA', 'C', 1, 0], ['CGC_TRA', 'C', 18, 0],
        ['INSC_TRA', 'C', 15, 0], ['RNTRC', 'C', 8, 0], ['NOME_TRA', 'C', 40, 0], ['ESTADO_TRA', 'C', 2, 0]],
       {CODIGO_TRA => '0007', PLACA_TRA => 'DEF-5678', TP_UN_TRA => '1', CGC_TRA => '11222333000181',
        INSC_TRA => '111222333444', RNTRC => '87654321', NOME_TRA => 'TRANSPORTES PAULISTA LTDA', ESTADO_TRA => 'SP'});
tabela($firma, 'simotor.dbf', $w, [['CODIGO_MOT', 'C', 5, 0], ['NOME_MOT', 'C', 40, 0], ['CPF', 'C', 14, 0]],
       {CODIGO_MOT => '00003', NOME_MOT => 'JOÃO DAS ESTRADAS', CPF => '529.982.247-25'});
my %manifesto = (TP_EMIT => '2', SERIE => '002', STATUS => 'P', MODAL => '1', DT_EMI => '20261216',
                 FORMA_EMI => '1', UF_INI => 'SP', UF_FIM => 'MG', CUNID => 'KG', COD_MOTOR => '00003');
tabela($firma, 'simdfe.dbf', $d,
       [['CODIGO_MD', 'C', 9, 0], ['TP_EMIT', 'N', 1, 0], ['SERIE', 'C', 3, 0], ['CODCHAVE', 'C', 8, 0],
        ['DV', 'N', 1, 0], ['STATUS', 'C', 1, 0], ['MODAL', 'N', 1, 0], ['DT_EMI', 'D', 8, 0],
        ['HS_EMI', 'C', 8, 0], ['FORMA_EMI', 'N', 1, 0], ['VERSAO', 'C', 20, 0], ['UF_INI', 'C', 2, 0],
        ['UF_FIM', 'C', 2, 0], ['COD_EMIT', 'C', 10, 0], ['QCTE', 'N', 4, 0], ['QCT', 'N', 4, 0],
        ['QNFE', 'N', 4, 0], ['QNF', 'N', 4, 0], ['QMDFE', 'N', 4, 0], ['VCARGA', 'N', 13, 2],
        ['CUNID', 'C', 2, 0], ['QCARGA', 'N', 11, 4], ['INFADIC', 'C', 100, 0], ['INFCPL', 'C', 100, 0],
        ['RECIBO_MD', 'C', 40, 0], ['CD_RET_MD', 'C', 4, 0], ['COD_MOTOR', 'C', 5, 0]],
       {%manifesto, CODIGO_MD => '000000077', HS_EMI => '10:00:00', QNFE => '2', VCARGA => '5000.00',
        QCARGA => '600', INFCPL => 'ENTREGA ÚNICA'},
       {%manifesto, CODIGO_MD => '000000078', HS_EMI => '11:00:00', QNFE => '1', VCARGA => '2500.00',
        QCARGA => '300'},
       {%manifesto, CODIGO_MD => '000000079', TP_EMIT => '1', HS_EMI => '12:00:00', QCTE => '1', VCARGA => '1800.00',
        QCARGA => '200'});
tabela($firma, 'mdfedoc.dbf', $d,
       [['CODIGO_MD', 'C', 9, 0], ['TP_DOC', 'N', 1, 0], ['COD_DOC', 'C', 6, 0], ['SERIE_DOC', 'C', 3, 0],
        ['REM_DOC', 'C', 5, 0], ['DEST_DOC', 'C', 5, 0], ['VR_DOC', 'N', 12, 2], ['PESO_DOC', 'N', 12, 2]],
       (map { +{CODIGO_MD => ($_ < 43 ? '000000077' : '000000078'), TP_DOC => '1', COD_DOC => sprintf('%06d', $_),
               SERIE_DOC => '1', DEST_DOC => '00010', VR_DOC => '2500', PESO_DOC => '300'} } @notas),
       {CODIGO_MD => '000000079', TP_DOC => '2', COD_DOC => '000501', SERIE_DOC => '1', REM_DOC => '00010',
        DEST_DOC => '00010', VR_DOC => '1800', PESO_DOC => '200'});
tabela($firma, 'simdfelac.dbf', $d, [['CODIGO', 'C', 6, 0], ['CODIGO_MD', 'C', 9, 0], ['NLACRE', 'C', 20, 0]],
       {CODIGO => '1', CODIGO_MD => '000000077', NLACRE => 'SELO-77'});
