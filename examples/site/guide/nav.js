// Marks the navigation link of the page being shown, so the reader sees where they are.
(function () {
  var page = window.location.pathname.split("/").pop() || "index.html";
  var nav = document.getElementsByTagName("nav")[0];
  if (!nav) return;
  var links = nav.getElementsByTagName("a");
  for (var i = 0; i < links.length; i++) {
    if (links[i].getAttribute("href") === page) {
      links[i].className = "current";
    }
  }
})();
