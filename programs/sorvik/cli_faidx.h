// cli_faidx.h - "sorvik faidx FILE.svk [REGION...]": records and regions of a compressed file,
// written as samtools faidx writes them from the original FASTA.
#pragma once

// Runs the command on argv[1..] (argv[1] is "faidx"); gives the exit status.
int RunFaidx(int argc, char** argv);
