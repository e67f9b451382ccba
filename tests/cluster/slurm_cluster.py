"""A one-node Slurm cluster of its own, for tests of the cluster scripts.

munged with a freshly generated key, slurmctld and slurmd on free ports,
with every state, spool, log and socket in one temporary folder; stopped
(and the folder removed) when the block ends.  The daemons run as the
calling user, so the tests that use it run as root (as CI does)."""

import os
import shutil
import socket
import subprocess
import tempfile
import time


class ClusterError(Exception):
    pass


def _free_ports(n):
    socks = []
    try:
        for _ in range(n):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def _tool(name):
    for d in ("/usr/sbin", "/usr/bin", "/sbin", "/bin"):
        p = os.path.join(d, name)
        if os.access(p, os.X_OK):
            return p
    found = shutil.which(name)
    if not found:
        raise ClusterError("%s is not installed (packages slurm-wlm and munge)" % name)
    return found


class SlurmCluster:
    def __init__(self, cpus=None):
        self.cpus = cpus or os.cpu_count() or 1
        self.dir = None
        self.env = None
        self._procs = []

    # -- start and stop -------------------------------------------------
    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="kelvo-slurm-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.env is not None:
            subprocess.run([_tool("scancel"), "--full", "--user", str(os.getuid())],
                           env=self.env, capture_output=True, timeout=30)
        for p in reversed(self._procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self._procs = []
        if self.dir and not os.environ.get("KELVO_KEEP_SLURM"):
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def _path(self, *parts):
        return os.path.join(self.dir, *parts)

    def _daemon(self, argv, log):
        out = open(self._path("log", log), "ab")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                             env=self.env, start_new_session=True)
        out.close()
        self._procs.append(p)
        return p

    def _start(self):
        for d in ("munge", "state", "spool", "log"):
            os.makedirs(self._path(d), mode=0o700)
        key = self._path("munge", "munge.key")
        subprocess.run([_tool("mungekey"), "--create", "--keyfile", key, "--bits", "1024"],
                       check=True, capture_output=True)
        os.chmod(key, 0o600)
        sock = self._path("munge", "munge.sock")
        self.env = dict(os.environ)
        self._daemon([_tool("munged"), "--foreground", "--force",
                      "--key-file", key, "--socket", sock,
                      "--pid-file", self._path("munge", "munged.pid"),
                      "--seed-file", self._path("munge", "seed"),
                      "--log-file", self._path("log", "munged.log")], "munged.out")
        self._wait(lambda: os.path.exists(sock), "munged did not start")

        ctld_port, d_port = _free_ports(2)
        host = socket.gethostname().split(".")[0]
        conf = self._path("slurm.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "ClusterName=kelvotest",
                "SlurmctldHost=%s(127.0.0.1)" % host,
                "SlurmctldPort=%d" % ctld_port,
                "SlurmdPort=%d" % d_port,
                "AuthType=auth/munge",
                "AuthInfo=socket=%s" % sock,
                "CredType=cred/munge",
                "SlurmUser=%s" % _user(),
                "SlurmdUser=%s" % _user(),
                "StateSaveLocation=%s" % self._path("state"),
                "SlurmdSpoolDir=%s" % self._path("spool"),
                "SlurmctldPidFile=%s" % self._path("slurmctld.pid"),
                "SlurmdPidFile=%s" % self._path("slurmd.pid"),
                "SlurmctldLogFile=%s" % self._path("log", "slurmctld.log"),
                "SlurmdLogFile=%s" % self._path("log", "slurmd.log"),
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "SwitchType=switch/none",
                "MpiDefault=none",
                "SchedulerType=sched/backfill",
                # Batch jobs start when submitted, not up to 3 s later.
                "SchedulerParameters=batch_sched_delay=0",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_Core",
                "ReturnToService=2",
                "JobCompType=jobcomp/none",
                "AccountingStorageType=accounting_storage/none",
                "PlugStackConfig=/dev/null",
                "KillWait=2",
                "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % (host, self.cpus),
                "PartitionName=debug Nodes=%s Default=YES MaxTime=INFINITE State=UP" % host,
                ""]))
        self.env["SLURM_CONF"] = conf
        self._daemon([_tool("slurmctld"), "-D", "-i", "-f", conf], "slurmctld.out")
        self._daemon([_tool("slurmd"), "-D", "-f", conf], "slurmd.out")
        self._wait(self._idle, "the Slurm node did not come up", timeout=60)

    def _idle(self):
        for p in self._procs:
            if p.poll() is not None:
                raise ClusterError("a Slurm daemon exited at start:\n" + self.logs())
        r = subprocess.run([_tool("sinfo"), "-h", "-o", "%t"], env=self.env,
                           capture_output=True, text=True, timeout=30)
        return r.returncode == 0 and r.stdout.strip() in ("idle", "mix", "alloc")

    def _wait(self, ready, what, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if ready():
                return
            time.sleep(0.2)
        raise ClusterError(what + ":\n" + self.logs())

    def logs(self):
        text = []
        for name in sorted(os.listdir(self._path("log"))):
            with open(self._path("log", name), errors="replace") as f:
                text.append("== %s\n%s" % (name, f.read()[-3000:]))
        return "\n".join(text)

    # -- jobs -------------------------------------------------------------
    def run(self, argv, **kw):
        """Runs a Slurm client command (sbatch, scancel, ...) against this cluster."""
        return subprocess.run(argv, env=kw.pop("env", self.env), capture_output=True,
                              text=True, timeout=kw.pop("timeout", 60), **kw)

    def sbatch(self, argv, env=None):
        """Submits a job; `env` adds to the environment sbatch passes on
        (sbatch --export=ALL,NAME=... starts an array's tasks one after
        another, some 0.1 s apart)."""
        r = self.run([_tool("sbatch"), "--parsable"] + list(argv),
                     env=dict(self.env, **env) if env else self.env)
        if r.returncode != 0:
            raise ClusterError("sbatch failed: " + r.stderr)
        return r.stdout.strip().split(";")[0]

    def states(self, job):
        """Every task's state of a job (array tasks included), by its id."""
        r = self.run([_tool("scontrol"), "-o", "show", "job", job])
        states = {}
        for line in r.stdout.splitlines():
            fields = dict(kv.split("=", 1) for kv in line.split() if "=" in kv)
            task = fields.get("ArrayTaskId", fields.get("JobId"))
            states[task] = fields.get("JobState")
        return states

    def wait(self, job, timeout=600):
        """Waits until no task of the job is pending or running; returns the states."""
        end = time.time() + timeout
        while time.time() < end:
            st = self.states(job)
            if st and all(s not in ("PENDING", "RUNNING", "CONFIGURING", "COMPLETING",
                                    "SUSPENDED") for s in st.values()):
                return st
            time.sleep(0.05)
        raise ClusterError("job %s did not end:\n%s" % (job, self.logs()))


def _user():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name
