#!/usr/bin/env python3
"""The device simulator: the device's private MIB for snmpd, and the device side of
the folder login.

  devsim.py mib BASE DATAFILE
      snmpd's pass_persist handler for the subtree BASE, serving the objects of
      DATAFILE. snmpd starts it from its configuration:
          pass_persist .1.3.6.1.4.1.32473 /usr/bin/python3 devsim.py mib .1.3.6.1.4.1.32473 device.txt

  devsim.py serve DATAFILE [--port N] [--login-port N] [--enterprise N]
      For a person: starts snmpd on 127.0.0.1 (UDP port N, 16161 by default) with the
      community "public" (read), "private" (read and write), the v3 user "qzuser"
      (MD5, password "qzpassword1") and this MIB, and a login listener on
      127.0.0.1 (TCP port 16666 by default) that accepts the user "admin" with the
      password "secret". Ctrl-C ends both.

DATAFILE, one entry a line ('#' starts a comment); OIDs starting with '.' are relative
to BASE:
    OID TYPE VALUE        an object: TYPE is string or integer; VALUE the rest of the line
    writable OID          a SET of OID stores the value (the object exists, empty at first)
    accept OID COLUMN     a SET of OID is accepted when the value is one of COLUMN's values
    delay SECONDS         every answer comes that much later (a slow agent)

With DEVSIM_TRACE naming a file, the handler appends every command snmpd sends it.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def parse_oid(text):
    return tuple(int(p) for p in text.strip('.').split('.') if p != '')


def oid_text(oid):
    return '.' + '.'.join(str(p) for p in oid)


class Mib:
    def __init__(self, base, path):
        self.base = parse_oid(base)
        self.objects = {}
        self.writable = set()
        self.accept = {}
        self.delay = 0.0
        with open(path, encoding='utf-8') as f:
            for raw in f:
                line = raw.strip()
                if not line or line.startswith('#'):
                    continue
                parts = line.split(None, 2)
                if parts[0] == 'writable':
                    self.writable.add(self.full(parts[1]))
                elif parts[0] == 'accept':
                    self.accept[self.full(parts[1])] = self.full(parts[2])
                elif parts[0] == 'delay':
                    self.delay = float(parts[1])
                else:
                    value = parts[2] if len(parts) > 2 else ''
                    self.objects[self.full(parts[0])] = (parts[1], value)
        # The agent only sets objects that exist.
        for oid in list(self.writable) + list(self.accept):
            self.objects.setdefault(oid, ('string', ''))

    def full(self, text):
        return self.base + parse_oid(text) if text.startswith('.') else parse_oid(text)

    def get(self, oid):
        return self.objects.get(oid)

    def getnext(self, oid):
        later = [o for o in self.objects if o > oid]
        return min(later) if later else None

    def set(self, oid, value):
        if oid in self.accept:
            column = self.accept[oid]
            known = [v for o, (t, v) in self.objects.items() if o[:len(column)] == column]
            if value in known:
                self.objects[oid] = ('string', value)
                return 'DONE'
            return 'wrong-value'
        if oid in self.writable:
            self.objects[oid] = ('string', value)
            return 'DONE'
        return 'not-writable'


def answer(out, oid, entry):
    kind, value = entry
    out.write('%s\n%s\n%s\n' % (oid_text(oid), kind, value))


def run_mib(base, path):
    mib = Mib(base, path)
    rd, out = sys.stdin, sys.stdout
    trace = open(os.environ['DEVSIM_TRACE'], 'a') if os.environ.get('DEVSIM_TRACE') else None
    while True:
        command = rd.readline()
        if trace:
            trace.write('%d %r\n' % (os.getpid(), command))
            trace.flush()
        if not command:
            return
        command = command.strip()
        if not command:
            continue  # snmpd ends a SET's value with an empty line
        if command == 'PING':
            out.write('PONG\n')
        elif command in ('get', 'getnext'):
            oid = parse_oid(rd.readline().strip())
            if mib.delay:
                time.sleep(mib.delay)
            if command == 'get':
                entry = mib.get(oid)
                found = oid if entry else None
            else:
                found = mib.getnext(oid)
                entry = mib.get(found) if found else None
            if entry:
                answer(out, found, entry)
            else:
                out.write('NONE\n')
        elif command == 'set':
            oid = parse_oid(rd.readline().strip())
            typed = rd.readline().rstrip('\n').split(' ', 1)
            value = typed[1] if len(typed) > 1 else ''
            if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
                value = value[1:-1]
            out.write(mib.set(oid, value) + '\n')
        else:
            out.write('NONE\n')
        out.flush()


def login_reply(request):
    text = request.split(b'\0', 1)[0].decode('latin-1')

    def field(name):
        start, end = '<%s>' % name, '</%s>' % name
        if start not in text or end not in text:
            return None
        return text.split(start, 1)[1].split(end, 1)[0]

    ok = field('UserName') == 'admin' and field('Password') == 'secret'
    return ('<ReturnValue>%d</ReturnValue>' % (1 if ok else 0)).encode('ascii')


def serve_login(listener):
    while True:
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(5)
            try:
                head = b''
                while len(head) < 8:
                    chunk = conn.recv(8 - len(head))
                    if not chunk:
                        break
                    head += chunk
                length = int(head) if head.isdigit() else 0
                body = b''
                while len(body) < min(length, 4096):
                    chunk = conn.recv(length - len(body))
                    if not chunk:
                        break
                    body += chunk
                conn.sendall(login_reply(body))
            except (OSError, ValueError):
                pass


def run_serve(args):
    path = args[0]
    port, login_port, enterprise = 16161, 16666, 32473
    i = 1
    while i < len(args):
        if args[i] == '--port':
            port = int(args[i + 1])
        elif args[i] == '--login-port':
            login_port = int(args[i + 1])
        elif args[i] == '--enterprise':
            enterprise = int(args[i + 1])
        i += 2
    base = '.1.3.6.1.4.1.%d' % enterprise
    folder = tempfile.mkdtemp(prefix='devsim-')
    conf = os.path.join(folder, 'snmpd.conf')
    with open(conf, 'w') as f:
        f.write('agentaddress udp:127.0.0.1:%d\n' % port)
        f.write('rocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\n')
        f.write('createUser qzuser MD5 "qzpassword1"\nrwuser qzuser auth\n')
        f.write('pass_persist %s %s %s mib %s %s\n' % (base, sys.executable, os.path.abspath(__file__), base,
                                                      os.path.abspath(path)))
    env = dict(os.environ, SNMP_PERSISTENT_DIR=folder)

    # SIGTERM (a service manager, kill) ends the simulator as Ctrl+C does: the agent
    # is stopped and the scratch folder removed, nothing is left running.
    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    agent = subprocess.Popen(['snmpd', '-f', '-C', '-c', conf, '-Lf', os.path.join(folder, 'snmpd.log'),
                              '-p', os.path.join(folder, 'snmpd.pid')], env=env)
    try:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(('127.0.0.1', login_port))
        listener.listen(4)
        threading.Thread(target=serve_login, args=(listener,), daemon=True).start()
        print('SNMP on udp 127.0.0.1:%d, login on tcp 127.0.0.1:%d' % (port, login_port), flush=True)
        agent.wait()
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if agent.poll() is None:
            agent.send_signal(signal.SIGTERM)
            try:
                agent.wait(timeout=10)
            except subprocess.TimeoutExpired:
                agent.kill()
                agent.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == 'mib':
        run_mib(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == 'serve':
        run_serve(sys.argv[2:])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == '__main__':
    main()
