// Starting the virtual PC: memory, vectors, BIOS data area, PICs, the
// platform's own interrupt services and every host bridge named by the VPC_*
// variables. The program calls StartMachine first thing, inside RunProgram.
#pragma once

namespace platform {

void StartMachine();

// The parts, in the order StartMachine runs them. Each lives in its module.
void StartBios();     // bios.cpp: data area, model byte, int 15h/1Ah/2Fh, the tick count
void StartDos();      // dos.cpp: int 21h, drives, handles, environment, memory blocks
void StartMemoryManagers();  // memory/memory_managers.cpp: EMS and XMS, VPC_EMS_KB and VPC_XMS_KB
void StartConsole();  // console.cpp: video int 10h, keyboard int 16h, host terminal
void StartSerial();   // serial.cpp: UARTs and the FOSSIL on the VPC_COMn lines

}  // namespace platform
