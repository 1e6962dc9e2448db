/*
 * High Precision Event Timer table of the default simulated client board (data table
 * source): one timer block at 0xFED00000.
 */
[0004]                          Signature : "HPET"    [High Precision Event Timer table]
[0004]                       Table Length : 00000038
[0001]                           Revision : 01
[0001]                           Checksum : 00
[0006]                             Oem ID : "BRDSIM"
[0008]                       Oem Table ID : "CLIENT  "
[0004]                       Oem Revision : 00000001
[0004]                    Asl Compiler ID : "INTL"
[0004]              Asl Compiler Revision : 20200925

[0004]                  Hardware Block ID : 8086A701

[0012]               Timer Block Register : [Generic Address Structure]
[0001]                           Space ID : 00 [SystemMemory]
[0001]                          Bit Width : 40
[0001]                         Bit Offset : 00
[0001]               Encoded Access Width : 00 [Undefined/Legacy]
[0008]                            Address : 00000000FED00000

[0001]                    Sequence Number : 00
[0002]                Minimum Clock Ticks : 0080
[0001]              Flags (decoded below) : 00
                          4K Page Protect : 0
                         64K Page Protect : 0
