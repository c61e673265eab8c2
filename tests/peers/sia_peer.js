// A receiving centre for the SIA DC-09 tests: the npm package's receiver class (its build/lib/sia.js),
// listening on 127.0.0.1 over TCP and UDP, each on a free port (both on SIA_PEER_PORT when set).
//   node sia_peer.js <path of sia.js> <account>[:<AES key, 32 hex digits>] ...
// Prints "listening tcp <port> udp <port>" once both listen, then one line per frame it took:
// "sia <token> <sequence> <account> <data> <time stamp or ->" or "refused <reason>".
'use strict';
const path = require('path');

const args = process.argv.slice(2);
if (args.length < 2) {
  console.error('use: node sia_peer.js <sia.js> <account>[:<key>] ...');
  process.exit(2);
}
const { sia } = require(path.resolve(args[0]));
const accounts = args.slice(1).map((a) => {
  const [accountnumber, key] = a.split(':');
  return key ? { accountnumber, aes: true, hex: true, password: key } : { accountnumber, aes: false };
});
const line = (s) => process.stdout.write(`${s}\n`);
const centre = new sia({ host: '127.0.0.1', port: Number(process.env.SIA_PEER_PORT || 0), timeout: 20 });
centre.setAccounts(accounts);
centre.on('sia', (msg, err) => {
  if (msg) line(`sia ${msg.id} ${msg.seq} ${msg.act} ${msg.data_message} ${msg.ts || '-'}`);
  else line(`refused ${err}`);
});
centre.on('error', (err) => line(`error ${err}`));
// TCP is a stream: a frame can come in pieces (a modem forwards what it has after a pause of the
// panel's bytes) or several in one. The receiver class takes each piece as a whole frame, so its
// handler is given whole frames, LF to CR. Listening before serverStartTCP's listener, this one
// wraps each connection's data events before that handler is attached.
centre.servertcp.on('connection', (sock) => {
  const emit = sock.emit.bind(sock);
  let held = Buffer.alloc(0);
  sock.emit = (ev, ...rest) => {
    if (ev !== 'data') return emit(ev, ...rest);
    held = Buffer.concat([held, rest[0]]);
    for (let end = held.indexOf(13); end >= 0; end = held.indexOf(13)) {
      const start = held.lastIndexOf(10, end);
      const frame = held.subarray(start < 0 ? 0 : start, end + 1);
      held = held.subarray(end + 1);
      emit('data', frame);
    }
    return true;
  };
});
const ports = {};
const ready = () => {
  if (ports.tcp && ports.udp) line(`listening tcp ${ports.tcp} udp ${ports.udp}`);
};
centre.servertcp.on('listening', () => {
  ports.tcp = centre.servertcp.address().port;
  ready();
});
centre.serverudp.on('listening', () => {
  ports.udp = centre.serverudp.address().port;
  ready();
});
centre.serverStartTCP();
centre.serverStartUDP();
process.on('SIGTERM', () => process.exit(0));
