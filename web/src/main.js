console.log("orbia page");
