/*
 * Secondary System Description Table of the default simulated client board: a thermal
 * zone whose temperature the operating system polls.
 */
DefinitionBlock ("", "SSDT", 2, "BRDSIM", "THERMAL ", 0x00000001)
{
    Scope (\_TZ)
    {
        ThermalZone (TZ00)
        {
            // Temperatures in tenths of a kelvin.
            Method (_TMP, 0, Serialized)
            {
                Return (0x0BB8)
            }

            Method (_CRT, 0, Serialized)
            {
                Return (0x0E8A)
            }

            Name (_TSP, 0x32)
        }
    }
}
