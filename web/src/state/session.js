// Who is logged in on this page. The login code owns the value (it sets the
// record of the login answer, or null at logout); everyone else only reads it.

let currentUser = null;

export function getCurrentUser() {
  return currentUser;
}

export function setCurrentUser(user) {
  currentUser = user && typeof user === 'object' ? user : null;
}

export function isAdministrator() {
  return currentUser !== null && currentUser.role === 'administrador';
}

// The server's session token travels inside the saved user record. Records
// from an offline or emergency login carry none.
export function getSessionToken() {
  const token = currentUser && currentUser.token;
  return typeof token === 'string' && token !== '' ? token : null;
}
