// The order in which feed messages reach the history. A message may wait for
// its picture before it is shown (feed/media.js), yet a later message never
// overtakes an earlier one, and emptying the history drops those still
// waiting. Pure: the history hands in the function that places a message.

/**
 * A queue that hands items to `place` in the order they were added, each once
 * its `ready` promise has settled (fulfilled or rejected alike); an item
 * without one is ready at once. With nothing waiting, such an item is placed
 * right away, in the caller's own task. `clear()` forgets every item still
 * waiting. A `place` that throws is logged and does not hold up the rest.
 */
export function createAppendQueue(place) {
  let tail = Promise.resolve();
  let waiting = 0;
  let generation = 0;

  const placeLogged = (item) => {
    try {
      place(item);
    } catch (err) {
      console.error('No se pudo mostrar el mensaje:', err);
    }
  };

  return {
    add(item, ready = null) {
      if (!ready && waiting === 0) {
        placeLogged(item);
        return;
      }
      const mine = generation;
      waiting += 1;
      const settled = Promise.resolve(ready).then(
        () => {},
        () => {}
      );
      tail = tail
        .then(() => settled)
        .then(() => {
          if (mine !== generation) return;
          waiting -= 1;
          placeLogged(item);
        });
    },
    clear() {
      generation += 1;
      waiting = 0;
      tail = Promise.resolve();
    },
    get waiting() {
      return waiting;
    },
  };
}
