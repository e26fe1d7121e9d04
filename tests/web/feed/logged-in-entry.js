// Test build of the page: as shipped, with a staff member logged in from the
// start (the login module's job in the product), token taken from ?token=.
import '../../../web/src/main.js';
import { setCurrentUser } from '../../../web/src/state/session.js';

const token = new URLSearchParams(window.location.search).get('token');
setCurrentUser({ id: 2, username: 'moderadora', role: 'moderador', token });
