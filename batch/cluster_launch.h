// What a launcher (mpirun, srun) tells a process it started, through the
// environment: read before (or without) any MPI.
#pragma once

// A whole number from the environment, or `fallback` when unset or not one.
int launch_env_int(const char* name, int fallback);

// True when an MPI launcher started this process (mpirun, srun --mpi=...).
bool launched_by_mpi();

// The processes the launcher started for this job (MPI ranks, or the
// tasks of an srun step), 0 when no launcher says.
int launched_processes();

// This process's number among them (0 when no launcher says).
int launched_rank();

// The processes of this job on this machine, this one included (0 when
// no launcher says).
int launched_local_processes();
