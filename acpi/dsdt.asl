/*
 * Differentiated System Description Table of the default simulated client board.
 *
 * The integer names EPNB/EPNL and PNVB/PNVL are placeholders that drivers patch at boot:
 * their values are chosen so that the compiler keeps a DWordPrefix for the addresses and
 * a WordPrefix for the lengths (a zero or a small value would be encoded more compactly).
 */
DefinitionBlock ("", "DSDT", 2, "BRDSIM", "CLIENT  ", 0x00000001)
{
    // Platform information block: address and used length (written by a boot driver).
    Name (EPNB, 0xFFFF0000)
    Name (EPNL, 0xFFFF)
    // Platform NVS block: address and length (written at the end of DXE).
    Name (PNVB, 0xFFFF0000)
    Name (PNVL, 0xFFFF)

    // Sleep states: PM1a/PM1b SLP_TYP values.
    Name (_S0, Package (0x04) { 0x00, 0x00, 0x00, 0x00 })
    Name (_S3, Package (0x04) { 0x05, 0x05, 0x00, 0x00 })
    Name (_S4, Package (0x04) { 0x06, 0x06, 0x00, 0x00 })
    Name (_S5, Package (0x04) { 0x07, 0x07, 0x00, 0x00 })

    Name (SLPS, Zero)
    Method (_PTS, 1, NotSerialized)
    {
        SLPS = Arg0
    }

    Method (_WAK, 1, NotSerialized)
    {
        SLPS = Zero
        Return (Package (0x02) { 0x00, 0x00 })
    }

    Scope (\_SB)
    {
        // The processors (APIC IDs 0-7, matching the MADT's processor UIDs).
        Device (PR00) { Name (_HID, "ACPI0007") Name (_UID, 0x00) }
        Device (PR01) { Name (_HID, "ACPI0007") Name (_UID, 0x01) }
        Device (PR02) { Name (_HID, "ACPI0007") Name (_UID, 0x02) }
        Device (PR03) { Name (_HID, "ACPI0007") Name (_UID, 0x03) }
        Device (PR04) { Name (_HID, "ACPI0007") Name (_UID, 0x04) }
        Device (PR05) { Name (_HID, "ACPI0007") Name (_UID, 0x05) }
        Device (PR06) { Name (_HID, "ACPI0007") Name (_UID, 0x06) }
        Device (PR07) { Name (_HID, "ACPI0007") Name (_UID, 0x07) }

        Device (PWRB)
        {
            Name (_HID, EisaId ("PNP0C0C"))
        }

        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Name (_CID, EisaId ("PNP0A03"))
            Name (_SEG, Zero)
            Name (_BBN, Zero)
            Name (_UID, Zero)

            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }

            Name (CRS0, ResourceTemplate ()
            {
                WordBusNumber (ResourceProducer, MinFixed, MaxFixed, PosDecode,
                    0x0000, 0x0000, 0x00FF, 0x0000, 0x0100,,,)
                IO (Decode16, 0x0CF8, 0x0CF8, 0x01, 0x08)
                WordIO (ResourceProducer, MinFixed, MaxFixed, PosDecode, EntireRange,
                    0x0000, 0x0000, 0x0CF7, 0x0000, 0x0CF8,,, , TypeStatic, DenseTranslation)
                WordIO (ResourceProducer, MinFixed, MaxFixed, PosDecode, EntireRange,
                    0x0000, 0x0D00, 0xFFFF, 0x0000, 0xF300,,, , TypeStatic, DenseTranslation)
                DWordMemory (ResourceProducer, PosDecode, MinFixed, MaxFixed, Cacheable, ReadWrite,
                    0x00000000, 0x000A0000, 0x000BFFFF, 0x00000000, 0x00020000,,, , AddressRangeMemory, TypeStatic)
                DWordMemory (ResourceProducer, PosDecode, MinFixed, MaxFixed, NonCacheable, ReadWrite,
                    0x00000000, 0x80000000, 0xBFFFFFFF, 0x00000000, 0x40000000,,, , AddressRangeMemory, TypeStatic)
            })

            Method (_CRS, 0, NotSerialized)
            {
                Return (CRS0)
            }

            // PCI Express host bridge capabilities: the OS may take native hot-plug, PME,
            // AER and capability-structure control (and LTR); SHPC hot-plug is not offered.
            Name (SUPP, Zero)
            Name (CTRL, Zero)
            Method (_OSC, 4, NotSerialized)
            {
                CreateDWordField (Arg3, 0x00, CDW1)
                If ((Arg0 == ToUUID ("33db4d5b-1ff7-401c-9657-7441c03dd766")))
                {
                    CreateDWordField (Arg3, 0x04, CDW2)
                    CreateDWordField (Arg3, 0x08, CDW3)
                    SUPP = CDW2
                    CTRL = (CDW3 & 0x3D)
                    If ((Arg1 != One))
                    {
                        // Unrecognized revision.
                        CDW1 |= 0x08
                    }
                    If ((CDW3 != CTRL))
                    {
                        // Capabilities masked.
                        CDW1 |= 0x10
                    }
                    CDW3 = CTRL
                    Return (Arg3)
                }
                // Unrecognized UUID.
                CDW1 |= 0x04
                Return (Arg3)
            }

            // Motherboard resources: the PCI Express configuration window, the sideband
            // window, the hub's private register range, the power-management I/O block
            // and the progress-code port, so the OS neither hands them out nor distrusts them.
            Device (PDRC)
            {
                Name (_HID, EisaId ("PNP0C02"))
                Name (_UID, One)
                Name (_CRS, ResourceTemplate ()
                {
                    Memory32Fixed (ReadWrite, 0xC0000000, 0x10000000,)
                    Memory32Fixed (ReadWrite, 0xE0000000, 0x01000000,)
                    Memory32Fixed (ReadWrite, 0xFE000000, 0x00800000,)
                    IO (Decode16, 0x1800, 0x1800, 0x01, 0x80)
                    IO (Decode16, 0x0080, 0x0080, 0x01, 0x01)
                })
            }

            Device (GFX0)
            {
                Name (_ADR, 0x00020000)
            }

            Device (XHCI)
            {
                Name (_ADR, 0x00140000)
                Name (_PRW, Package (0x02) { 0x6D, 0x03 })
            }

            Device (SAT0)
            {
                Name (_ADR, 0x00170000)
            }

            Device (RP01)
            {
                Name (_ADR, 0x001C0000)
                Method (_STA, 0, NotSerialized)
                {
                    If (SLPS == Zero)
                    {
                        Return (0x0F)
                    }
                    Return (0x00)
                }
            }

            Device (RP02)
            {
                Name (_ADR, 0x001C0001)
            }

            Device (HDAS)
            {
                Name (_ADR, 0x001F0003)
            }

            Device (SBUS)
            {
                Name (_ADR, 0x001F0004)
            }

            Device (LPCB)
            {
                Name (_ADR, 0x001F0000)

                Device (HPET)
                {
                    Name (_HID, EisaId ("PNP0103"))
                    Name (_UID, Zero)
                    Name (_CRS, ResourceTemplate ()
                    {
                        Memory32Fixed (ReadOnly, 0xFED00000, 0x00000400,)
                    })
                }

                Device (RTC)
                {
                    Name (_HID, EisaId ("PNP0B00"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x0070, 0x0070, 0x01, 0x08)
                    })
                }

                Device (TIMR)
                {
                    Name (_HID, EisaId ("PNP0100"))
                    Name (_CRS, ResourceTemplate ()
                    {
                        IO (Decode16, 0x0040, 0x0040, 0x01, 0x04)
                        IO (Decode16, 0x0050, 0x0050, 0x10, 0x04)
                    })
                }
            }
        }
    }
}
