// Prints the value of the build setting ORBIA_EMERGENCY_LOGIN for an
// emergency login NAME (five lower-case letters) and a password read from
// standard input (one line), so the password never appears in a command
// line or the build files:
//
//   node web/tools/emergency-verifier.mjs rescu
//   (type the password, Enter)
import readline from 'node:readline';
import { makeVerifier } from '../src/security/verifier.js';

const name = process.argv[2] || '';
if (!/^[a-z]{5}$/.test(name)) {
  console.error('uso: node web/tools/emergency-verifier.mjs NOMBRE   (cinco letras minúsculas; la contraseña por la entrada)');
  process.exit(2);
}
const rl = readline.createInterface({ input: process.stdin, terminal: false });
rl.once('line', async (password) => {
  rl.close();
  if (password.length < 8) {
    console.error('La contraseña debe tener al menos 8 caracteres.');
    process.exit(2);
  }
  console.log(await makeVerifier(`${name}:${password}`));
});
